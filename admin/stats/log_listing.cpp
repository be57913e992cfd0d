// The listing of a campaign's hit log (form tvHolyLog), as a page or as a
// CSV download.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

// Local time as a spreadsheet reads it; empty for a line without a time.
std::string isoTime(int32_t cas) {
    const std::time_t t = cas;
    std::tm tm{};
    // A time of 0, which a line without a time leaves, gives an empty cell instead of the epoch
    // date; a failed conversion gives one too.
    if (cas == 0 || !localtime_r(&t, &tm)) return "";
    char text[32];
    // The pattern fills 19 characters and the terminator, well inside the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

void listingCsv(const std::string& name, LogReader& log) {
    tvCsvHlavicka(name + "-log.csv");
    std::fprintf(cgiOut, "Time,Type,Address,Number,Page,Duration,Banner,Referer\r\n");
    LogPohled v;
    std::string_view line;
    std::string row;
    // The download reads the log from its start, with no period, and splits every field of each
    // line.
    while (log.next(line)) {
        tvLogRozdel(line, v);
        row = isoTime(v.Cas);
        // A blank type gives an empty field; any other type is its one-character text.
        row += ',' + tvCsvPole(v.Typ == ' ' ? std::string_view() : std::string_view(&v.Typ, 1));
        row += ',' + tvCsvPole(shownAddress(v.Adresa));
        // The number is written bare, since digits need no quoting.
        row += ',' + std::to_string(v.Cislo);
        row += ',' + tvCsvPole(v.Stranka);
        row += ',' + tvCsvPole(v.Doba);
        row += ',' + tvCsvPole(v.Banner);
        row += ',' + tvCsvPole(v.Referer);
        row += "\r\n";
        std::fwrite(row.data(), 1, row.size(), cgiOut);
    }
}

}  // namespace

void tvHolyLog() {
    const std::string name = tvStatKampan();
    const std::string path = hitLogPath(name.c_str());
    // The CSV branch returns before tvHlavicka, so no page head goes in front of the file.
    if (tvChceCsv()) {
        LogReader log(path);
        if (!log.opened()) tvLogChybi(path);  // before any of the download is written
        listingCsv(name, log);
        return;
    }

    tvHlavicka("Log Field Campaign", "");
    std::fprintf(cgiOut, "<h2>%s</h2>\n", htmlEsc(name).c_str());
    tlacitkaForLogFile(name.c_str());
    std::fprintf(cgiOut, "<p>\n");

    LogReader log(path);
    // Unlike in the download, a missing log here ends the request after the page head is already
    // out.
    if (!log.opened()) tvLogChybi(path);
    std::fprintf(cgiOut, "<pre>\n");
    LogZaznam z;
    std::string_view line;
    while (log.next(line)) {
        tvLogRadek(line, z);
        char date[23];
        tvDatum(z.Cas, date, true);
        const char type[2] = {z.Typ, '\0'};
        // The page column stays right-aligned in 20 columns as the visitor sees it.
        const std::size_t pageLen = std::strlen(z.Stranka);
        // %*s pads with 20 minus the page's length in spaces: a page of 8 characters gets 12
        // spaces before it.
        std::fprintf(cgiOut, "%s\t%s\t%s\t%4i\t%*s%s\t%s\t%s\t%s\t\n", date, htmlEsc(type).c_str(),
                     htmlEsc(shownAddress(z.Adresa)).c_str(), z.Cislo, static_cast<int>(20 - pageLen), "",
                     htmlEsc(z.Stranka).c_str(), htmlEsc(z.Doba).c_str(), htmlEsc(z.Banner).c_str(),
                     htmlEsc(z.Referer).c_str());
    }
    std::fprintf(cgiOut, "</pre>\n<center>\n<p>\n");
    // The listing has no period, so its CSV button carries none.
    tlacitkoCsv("tvHolyLog", name.c_str(), nullptr);
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvHolyLog");
}
