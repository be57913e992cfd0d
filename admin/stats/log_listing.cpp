// The listing of a campaign's hit log (form tvHolyLog).
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

void tvHolyLog() {
    const std::string name = tvStatKampan();
    tvHlavicka("Log Field Campaign", "");
    std::fprintf(cgiOut, "<h2>%s</h2>\n", htmlEsc(name).c_str());
    tlacitkaForLogFile(name.c_str());
    std::fprintf(cgiOut, "<p>\n");

    const std::string path = hitLogPath(name.c_str());
    LogReader log(path);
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
        std::fprintf(cgiOut, "%s\t%s\t%s\t%4i\t%*s%s\t%s\t%s\t%s\t\n", date, htmlEsc(type).c_str(),
                     htmlEsc(z.Adresa).c_str(), z.Cislo, static_cast<int>(20 - pageLen), "",
                     htmlEsc(z.Stranka).c_str(), htmlEsc(z.Doba).c_str(), htmlEsc(z.Banner).c_str(),
                     htmlEsc(z.Referer).c_str());
    }
    std::fprintf(cgiOut, "</pre>\n<center>\n<p>\n");
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvHolyLog");
}
