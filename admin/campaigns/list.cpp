// The campaign list, its button bar and the banner preview.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/tervio.h"
#include "common/banner.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"

namespace {

// Background of the State cell; the rules are tried in this order.
const char* stateColour(const char* code) {
    // "S0" is tested before the switch, so it gets Silver instead of the Yellow of the 'S' case; a
    // code starting with any other character gets an empty bgcolor.
    if (std::strcmp(code, "S0") == 0) return "Silver";
    switch (code[0]) {
        case 'A': return "Lime";
        case 'W': return "Aqua";
        case '$': return "White";
        case 'D': return std::strcmp(code, "D!") == 0 ? "Red" : "Green";
        case 'S': return "Yellow";
    }
    return "";
}

// druh picks how ukoncit is shown: a count with the suffix R (1) or C (2), a date after "&#187;"
// (3), or the raw number between question marks for any other kind; snprintf cuts the text to fit
// the 64-byte buffer.
std::string endCondition(const Kampan& k) {
    char buf[64];
    switch (k.druh) {
        case 1: std::snprintf(buf, sizeof buf, "%lu R", static_cast<unsigned long>(k.ukoncit)); break;
        case 2: std::snprintf(buf, sizeof buf, "%lu C", static_cast<unsigned long>(k.ukoncit)); break;
        case 3: std::snprintf(buf, sizeof buf, "&#187; %s", tvDatum(static_cast<int32_t>(k.ukoncit), false).c_str()); break;
        default: std::snprintf(buf, sizeof buf, "? %lu ?", static_cast<unsigned long>(k.ukoncit)); break;
    }
    return buf;
}

// The administrator sees every record; any other user sees only records whose zona equals their
// tvHideUser name.
bool visible(const Kampan& k) {
    return tvJeAdministrator() || std::strcmp(k.zona, tvHideUser) == 0;
}

// Name or group/area value: one character (the editor's "none") is empty.
void classification(const char* value) {
    // A value must be longer than one character to be shown, so both an empty string and a
    // one-character value print "-empty-".
    if (std::strlen(value) > 1)
        std::fprintf(cgiOut, "%s<br>", htmlEsc(value).c_str());
    else
        std::fprintf(cgiOut, "-empty-<br>");
}

}  // namespace

// Only the administrator gets the New, Configuration, Groups, Domains and Zones buttons; the
// Refresh form, which reposts to tvFrSeznam, is shown to everyone.
void tvFrSeznamTlacitka() {
    std::fprintf(cgiOut, "<table border=\"0\" align=\"CENTER\" cellpadding=\"5\">\n<tr>");
    if (tvJeAdministrator()) {
        cellButton("New", "tvFrEditKam", "+");
        cellButton("Configuration", "tvFrConf", "");
        cellButton("Groups", "tvFrSkupiny", "");
        cellButton("Domains", "tvFrOblasti", "");
        cellButton("Zones", "tvFrZony", "");
    }
    std::fprintf(cgiOut, "<td><form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"Refresh\">\n");
    tvHidePolozky("tvFrSeznam", "");
    std::fprintf(cgiOut, "</form></td>\n");
    std::fprintf(cgiOut, "</tr></table>\n");
}

void tvFrSeznam() {
    // The list's own form passes "tvFrInfoKam" to tvHidePolozky. A click on a campaign's name
    // button therefore comes back here, and the clicked button's NazevKampane value (at most 50
    // bytes) replaces tvHideSpecial before the detail page is shown.
    if (std::strcmp(tvHideSpecial, "tvFrInfoKam") == 0) {
        cgiFormString("NazevKampane", tvHideSpecial, 50);
        tvFrInfoKam();
        return;
    }
    tvHlavicka("List of Campaigns", "");
    tvFrSeznamTlacitka();
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">", htmlEsc(tvProgramUrl).c_str());
    tvHidePolozky("tvFrSeznam", "tvFrInfoKam");
    std::fprintf(cgiOut, "<table border=\"1\" align=\"CENTER\" nowrap cellpadding=\"5\">\n<caption>%s</caption>\n",
                 "List of Campaigns");
    std::fprintf(cgiOut, "<tr><th>%s</th><th>%s</th><th>A/G/R</th><th>%s</th><th>%s</th>", "State", "Name",
                 "Start", "By When");
    std::fprintf(cgiOut, "<th>%s</th><th>%s</th><th>%s</th><th>%s</th></tr>\n", "Displayed", "Clicked", "%",
                 "Today");

    // rows counts only the visible records, unlike the scan's empty flag; the unsigned 32-bit
    // totals wrap around if they overflow.
    uint32_t rows = 0, displays = 0, clicks = 0, today = 0;
    bool empty = false;
    stopOnError(campaignStore().scan([&](const Kampan& k) {
        if (!visible(k)) return;
        ++rows;
        char code[5];
        tvStavKampane2(code, k);
        std::fprintf(cgiOut, "<tr align=\"center\">\n");
        std::fprintf(cgiOut, "<td bgcolor=\"%s\"><font color=\"Black\"><b>%s</b></font></td>\n",
                     stateColour(code), htmlEsc(code).c_str());
        std::fprintf(cgiOut, "<td><input type=\"Submit\" value=\"%s\" name=\"%s\">", htmlEsc(k.nazev).c_str(),
                     "NazevKampane");
        std::fprintf(cgiOut, "</td>\n");
        std::fprintf(cgiOut, "<td><font size=\"-2\">");
        std::fprintf(cgiOut, "%s<br>", htmlEsc(k.zona).c_str());
        classification(k.skupina);
        classification(k.oblast);
        std::fprintf(cgiOut, "</font></td>\n");
        std::fprintf(cgiOut, "<td>%s</td>\n", tvDatum(k.start, false).c_str());
        std::fprintf(cgiOut, "<td>%s</td>\n", endCondition(k).c_str());
        std::fprintf(cgiOut, "<td>%u</td>", k.CelkemZobr);
        std::fprintf(cgiOut, "<td>%u</td>", k.CelkemKlik);
        // Gives the click rate in percent, for example 3 clicks over 200 displays is 3 / 2.0 =
        // 1.50; zero clicks shows N/A here, not 0.00.
        if (k.CelkemZobr != 0 && k.CelkemKlik != 0)
            std::fprintf(cgiOut, "<td>%.2f</td>", k.CelkemKlik / (k.CelkemZobr * 0.01));
        else
            std::fprintf(cgiOut, "<td>N/A</td>");
        std::fprintf(cgiOut, "<td>%u</td>", k.DnesZobr);
        std::fprintf(cgiOut, "</tr>\n");
        displays += k.CelkemZobr;
        clicks += k.CelkemKlik;
        today += k.DnesZobr;
    }, &empty));
    // The empty flag comes from the scan, not from rows, so the message appears after the table
    // header that has already been written.
    if (empty) {
        tvZprava("No Campaign Exists");
        return;
    }
    std::fprintf(cgiOut, "<tr align=\"center\"><td colspan=\"5\">%s</td>\n", "Total");
    std::fprintf(cgiOut, "<td>%u</td><td>%u</td><td>-</td><td>%u</td></tr>", displays, clicks, today);
    std::fprintf(cgiOut, "<tr align=\"center\"><td colspan=\"5\">%s</td>\n", "Average");
    // rows can be 0 while empty is false, when records exist but none of them belongs to this
    // user.
    if (rows == 0) {
        std::fprintf(cgiOut, "<td>N/A</td><td>N/A</td><td>N/A</td><td>N/A</td></tr>");
    } else {
        // Integer division drops the remainder: 7 displays over 2 rows prints 3.
        std::fprintf(cgiOut, "<td>%u</td><td>%u</td>", displays / rows, clicks / rows);
        // Unlike the per-row rate, this needs only nonzero displays, so zero clicks prints 0.00.
        if (displays != 0)
            std::fprintf(cgiOut, "<td>%.2f</td>", clicks / (displays * 0.01));
        else
            std::fprintf(cgiOut, "<td>N/A</td>");
        std::fprintf(cgiOut, "<td>%u</td></tr>", today / rows);
    }
    std::fprintf(cgiOut, "</table>\n</form>\n<p>");
    tvFrSeznamTlacitka();
    // After the bottom button bar, a separate form leads to tvSeznamBaneru.
    std::fprintf(cgiOut, "<td><form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "List of banners");
    tvHidePolozky("tvSeznamBaneru", "");
    std::fprintf(cgiOut, "</form></td>\n");
    tvPaticka("tvFrSeznam");
}

void tvSeznamBaneru() {
    tvHlavicka("List of banners", "");
    tlacitkoSeznamKampani();
    // The form opens with the first record, or after the scan when the file
    // holds less than one record; an empty file gets the message alone.
    bool empty = false;
    bool opened = false;
    // The opened flag keeps the form from being written twice, whether openForm is first reached
    // from the scan or after it.
    auto openForm = [&] {
        if (opened) return;
        opened = true;
        std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">", htmlEsc(tvProgramUrl).c_str());
        tvHidePolozky("tvFrSeznam", "tvFrInfoKam");
    };
    char image[KAMPAN_BIG];
    stopOnError(campaignStore().scan([&](const Kampan& k) {
        // openForm is called before the visibility check, so a record this user cannot see still
        // opens the form.
        openForm();
        if (!visible(k)) return;
        std::fprintf(cgiOut, "<hr width=\"95%%\">\n");
        std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\" name=\"%s\">\n<br>\n", htmlEsc(k.nazev).c_str(),
                     "NazevKampane");
        // A raw-mode record prints one banner under the name "RAW_MODE" and skips the image list.
        if (k.SSIRawModeAno == 1) {
            printBanner("RAW_MODE", k, "LISTING");
            return;
        }
        image[0] = '\0';
        // Index 0 returns the number of entries in UrlBanners; each index from 1 to n then fills
        // image with that entry, so n = 2 makes two more calls, with 1 and 2.
        uint8_t n = tvPocetBaneru(k.UrlBanners, image, 0);
        for (unsigned i = 1; i <= n; ++i) {
            tvPocetBaneru(k.UrlBanners, image, static_cast<uint8_t>(i));
            printBanner(image, k, "LISTING");
            std::fprintf(cgiOut, "<br>\n");
        }
    }, &empty));
    if (empty) {
        tvZprava("No Campaign Exists");
        return;
    }
    // Opens the form only when the scan never called the callback; otherwise it does nothing.
    openForm();
    std::fprintf(cgiOut, "<hr width=\"95%%\">\n");
    std::fprintf(cgiOut, "</form>\n<p>");
    tlacitkoSeznamKampani();
    tvPaticka("tvSeznamBaneru");
}
