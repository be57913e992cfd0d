// The daily statistics page (form tvLogNaDen).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

void tvLogNaDen() {
    const std::string name = tvStatKampan();
    const int n = tvCtiDny("KolikDnuZpet", MAX_DNU);
    const std::string escName = htmlEsc(name);

    tvHlavicka("Daily Statistics", "");
    std::fprintf(cgiOut, "<h2>%s [%d]</h2>\n", escName.c_str(), n);

    std::vector<uint32_t> clicks, displays;
    tvSpocitejDny(hitLogPath(name.c_str()), n, clicks, displays);

    tlacitkaForLogFile(name.c_str());
    std::fprintf(cgiOut, "<p>\n<table border=\"0\">\n");
    std::fprintf(cgiOut, "<tr><th>Date</th><th>%s</th><th>%s</th><th>%%</th></tr>\n", "Displayed", "Clicked");
    const std::time_t now = std::time(nullptr);
    for (int d = n; d >= 0; --d) {
        const std::size_t i = static_cast<std::size_t>(d);
        char date[23];
        tvDatum(static_cast<int32_t>(now - static_cast<std::time_t>(d) * 86400), date, false);
        std::fprintf(cgiOut, "<tr align=\"center\">\n<td>%s</td>\n<td>%u</td>\n<td>%u</td>\n", date,
                     displays[i], clicks[i]);
        if (clicks[i] && displays[i])
            std::fprintf(cgiOut, "<td>%.2f</td>\n", clicks[i] / (displays[i] * 0.01));
        else
            std::fprintf(cgiOut, "<td> - </td>\n");
        std::fprintf(cgiOut, "</tr>\n\n");
        if (std::strncmp(date, "Ne", 2) == 0)
            std::fprintf(cgiOut, "<tr><td colspan=\"5\"><hr size=\"1\" width=\"50%%\" align=\"CENTER\"></td></tr>\n");
    }
    std::fprintf(cgiOut, "</table>\n<p>\n<img src=\"%s?tvgr_k=%s&tvgr_d=%d\" border=0 alt=\"Graph\">\n",
                 htmlEsc(tvProgramUrl).c_str(), escName.c_str(), n);
    std::fprintf(cgiOut, "<p>\n");
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvLogNaDen");
}
