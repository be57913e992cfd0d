/*
 * Derives a campaign's short state code from its counters, limits and switches, picks one entry
 * from a line-feed-separated banner list, and formats day numbers and cookie dates. It also builds
 * the HTML fragment that wraps one banner between begin and end markers. tvStavKampane2 and
 * tvStavKampane only read a record's fields or the clock and pass them to tvStavKampaneAt, which
 * holds all the rules. printBanner writes the same fragment that bannerFragment returns.
 */
#include "common/banner.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"
#include "common/settings.h"

// With stav_vypnout 1 the code is one of the D codes; with 0, one of the running codes; any other
// value leaves "". For example, stav_vypnout 0, a start already past, vaha 5, druh 1, ukoncit 500
// and CelkemZobr 500 give "$R".
void tvStavKampaneAt(char* code, int64_t now, int32_t start, uint8_t druh, uint32_t ukoncit,
                     uint32_t CelkemZobr, uint32_t CelkemKlik, uint8_t vaha,
                     uint8_t stav_vypnout, uint32_t MaxDen, uint32_t DnesZobr) {
    // Written without printf: the display asks this of every record.
    auto put = [code](const char* text) { std::memcpy(code, text, std::strlen(text) + 1); };
    // Writes the weight in decimal without leading zeros: 7 gives "A7" and 255 gives "A255". Five
    // bytes with the terminator is the longest code.
    auto withWeight = [code](char letter, uint8_t weight) {
        char* at = code;
        *at++ = letter;
        if (weight >= 100) *at++ = static_cast<char>('0' + weight / 100);
        if (weight >= 10) *at++ = static_cast<char>('0' + weight / 10 % 10);
        *at++ = static_cast<char>('0' + weight % 10);
        *at = '\0';
    };
    code[0] = '\0';
    const bool displaysDone = druh == 1 && ukoncit <= CelkemZobr;
    const bool clicksDone = druh == 2 && ukoncit <= CelkemKlik;
    // A date-ended campaign keeps its end time in ukoncit, read as a signed time.
    const bool dateDone = druh == 3 && static_cast<int32_t>(ukoncit) <= now;
    if (stav_vypnout == 1) {
        if (displaysDone) put("DR");
        else if (clicksDone) put("DC");
        else if (dateDone) put("DD");
        else put("D!");
    } else if (stav_vypnout == 0) {
        if (now < start) put("W");
        else if (vaha == 0) put("S0");
        else if (displaysDone) put("$R");
        else if (clicksDone) put("$C");
        else if (dateDone) put("$D");
        else if (MaxDen != 0 && DnesZobr >= MaxDen && druh != 3) withWeight('S', vaha);
        else withWeight('A', vaha);
    }
}

void tvStavKampane(char* code, int32_t start, uint8_t druh, uint32_t ukoncit, uint32_t CelkemZobr,
                   uint32_t CelkemKlik, uint8_t vaha, uint8_t stav_vypnout, uint32_t MaxDen,
                   uint32_t DnesZobr) {
    // Reads the clock on each call.
    tvStavKampaneAt(code, std::time(nullptr), start, druh, ukoncit, CelkemZobr, CelkemKlik, vaha,
                    stav_vypnout, MaxDen, DnesZobr);
}

void tvStavKampane2(char* code, const Kampan& k) {
    tvStavKampane(code, k.start, k.druh, k.ukoncit, k.CelkemZobr, k.CelkemKlik, k.vaha,
                  k.stav_vypnout, k.MaxDen, k.DnesZobr);
}

uint8_t tvPocetBaneru(const char* list, char* out, uint8_t which) {
    // Reads at most KAMPAN_BIG-1 bytes of the list.
    std::string text(list, strnlen(list, KAMPAN_BIG - 1));
    // Entries are the non-empty pieces between line feeds.
    auto forEach = [&](auto&& visit) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            // Empty pieces are skipped, so "a\n\nb\n" counts 2.
            if (end > pos) visit(std::string_view(text).substr(pos, end - pos));
            pos = end + 1;
        }
    };
    uint8_t count = 0;
    forEach([&](std::string_view) { ++count; });
    // With no entries, out is left as it was.
    if (count == 0) return 0;
    uint8_t pick = which;
    // A random pick falls in 1..count.
    if (which == 0) pick = static_cast<uint8_t>(std::rand() % count + 1);
    uint8_t number = 0;
    forEach([&](std::string_view entry) {
        // A which larger than the count copies nothing into out.
        if (++number == pick) {
            std::size_t n = entry.size() < KAMPAN_BIG - 1 ? entry.size() : KAMPAN_BIG - 1;
            std::memcpy(out, entry.data(), n);
            out[n] = '\0';
        }
    });
    return count;
}

int JakyDen(int32_t t) { return tvRound(t / 86400.0); }

std::string cookieDatum(int64_t t) {
    static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // Uses UTC, so 86400 gives "Friday, 02-Jan-1970 00:00:00 GMT".
    gmtime_r(&tt, &tm);
    char buf[81];
    std::snprintf(buf, sizeof buf, "%s, %02d-%s-%04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

void printBanner(const char* imageUrl, const Kampan& k, const char* pageId) {
    std::fputs(bannerFragment(imageUrl, k, pageId).c_str(), cgiOut);
}

std::string bannerFragment(const char* imageUrl, const Kampan& k, const char* pageId) {
    const std::string product = PRODUCT;
    std::string out = "<!-- Beginning Advertising " + product + " -->\n";
    // Raw mode replaces the whole fragment between the markers with the stored text.
    if (k.SSIRawModeAno == 1) {
        out += std::string(k.SSIRawMode) + "\n";
    } else {
        // The record's own text is used before and after the link, or the general text when the
        // record's is empty.
        out += std::string(k.SSIPredT[0] ? k.SSIPredT : tvIniTextPred) + "\n";
        // The values of the link stay values: encoded for the query, which
        // leaves nothing in them to escape for the attribute.
        out += "<a href=\"" + htmlEsc(tvIniTvklikPath) + "?qc=" + urlEnc(k.nazev) + "&qspage=" + urlEnc(pageId) +
               "\" target=\"_top\">\n";
        out += "<img src=\"" + htmlEsc(imageUrl) + "\" border=" + std::to_string(k.SSIBorder) + " alt=\"" +
               htmlEsc(k.SSIAlt) + "\"";
        // A width or height of 0 is left out of the tag.
        if (k.SSISirka != 0) out += " width=" + std::to_string(k.SSISirka) + " ";
        if (k.SSIVyska != 0) out += " height=" + std::to_string(k.SSIVyska) + " ";
        out += " >";
        // The caption is inserted as stored, without escaping.
        if (k.SSIText[0]) out += "<br><small>" + std::string(k.SSIText) + "</small>\n";
        out += "</a>\n";
        out += std::string(k.SSIZaT[0] ? k.SSIZaT : tvIniTextZa) + "\n";
    }
    return out + "<!-- End Advertising " + product + " -->\n";
}
