// The daily statistics page (form tvLogNaDen): the last N days or a range
// of dates, as a page or as a CSV download.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/front/session.h"
#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

// A ratio needs clicks and displays both nonzero: zero displays would divide by zero, and a day
// without clicks shows "-" rather than 0.00.
bool hasRatio(uint32_t clicks, uint32_t displays) { return clicks && displays; }
// Clicks as a percentage of displays: 3 clicks on 200 displays give 3 / 2.0 = 1.50.
double ratio(uint32_t clicks, uint32_t displays) { return clicks / (displays * 0.01); }

// One line a day, the oldest first as on the page.
void dailyCsv(const std::string& name, const Obdobi& period, const std::vector<uint32_t>& clicks,
              const std::vector<uint32_t>& displays) {
    tvCsvHlavicka(name + "-daily.csv");
    std::fprintf(cgiOut, "Date,Displayed,Clicked,Ratio %%\r\n");
    // Index d counts days back from the period's last day, so starting at days() puts the oldest
    // first; 30 days give 31 lines, d = 30 down to 0.
    for (int d = period.days(); d >= 0; --d) {
        const std::size_t i = static_cast<std::size_t>(d);
        std::fprintf(cgiOut, "%s,%u,%u,", period.isoDate(d).c_str(), displays[i], clicks[i]);
        // Without a ratio the field stays empty.
        if (hasRatio(clicks[i], displays[i])) std::fprintf(cgiOut, "%.2f", ratio(clicks[i], displays[i]));
        std::fprintf(cgiOut, "\r\n");
    }
}

}  // namespace

void tvLogNaDen() {
    const std::string name = tvStatKampan();
    // Reads KolikDnuZpet, od and do, the field names the statistics forms of buttons.cpp submit.
    const Obdobi period = tvCtiObdobi("KolikDnuZpet", MAX_DNU, "od", "do");
    const int n = period.days();
    const std::string escName = htmlEsc(name);
    std::vector<uint32_t> clicks, displays;

    // The CSV branch returns before tvHlavicka, so its own headers are the first output of the
    // response.
    if (tvChceCsv()) {
        tvSpocitejDny(hitLogPath(name.c_str()), period, clicks, displays);  // a missing log: the error page alone
        dailyCsv(name, period, clicks, displays);
        return;
    }

    tvHlavicka("Daily Statistics", "");
    if (period.isRange())
        std::fprintf(cgiOut, "<h2>%s [%s - %s]</h2>\n", escName.c_str(), period.from().c_str(), period.to().c_str());
    else
        std::fprintf(cgiOut, "<h2>%s [%d]</h2>\n", escName.c_str(), n);

    tvSpocitejDny(hitLogPath(name.c_str()), period, clicks, displays);

    // The campaign list and statistics buttons come above the table as well as below it.
    tlacitkaForLogFile(name.c_str());
    std::fprintf(cgiOut, "<p>\n<table border=\"0\">\n");
    std::fprintf(cgiOut, "<tr><th>Date</th><th>%s</th><th>%s</th><th>%%</th></tr>\n", "Displayed", "Clicked");
    for (int d = n; d >= 0; --d) {
        const std::size_t i = static_cast<std::size_t>(d);
        const std::string date = period.label(d);
        std::fprintf(cgiOut, "<tr align=\"center\">\n<td>%s</td>\n<td>%u</td>\n<td>%u</td>\n", date.c_str(),
                     displays[i], clicks[i]);
        if (hasRatio(clicks[i], displays[i]))
            std::fprintf(cgiOut, "<td>%.2f</td>\n", ratio(clicks[i], displays[i]));
        else
            std::fprintf(cgiOut, "<td> - </td>\n");
        std::fprintf(cgiOut, "</tr>\n\n");
        if (date.starts_with("Ne"))
            std::fprintf(cgiOut, "<tr><td colspan=\"5\"><hr size=\"1\" width=\"50%%\" align=\"CENTER\"></td></tr>\n");
    }
    std::string range;
    // The image address repeats the period: the day count always in tvgr_d, and the dates too for
    // a range, read back by tvCreateGraph.
    if (period.isRange()) range = "&tvgr_od=" + period.from() + "&tvgr_do=" + period.to();
    // The image is fetched without the session: it carries a short-lived
    // token of its own for this campaign.
    range += "&tvgr_t=" + urlEnc(graphToken(name));
    std::fprintf(cgiOut, "</table>\n<p>\n<img src=\"%s?tvgr_k=%s&tvgr_d=%d%s\" border=0 alt=\"Graph\">\n",
                 htmlEsc(tvProgramUrl).c_str(), escName.c_str(), n, range.c_str());
    std::fprintf(cgiOut, "<p>\n");
    // The date form and the CSV button both carry the period shown, so changing dates or
    // downloading starts from it.
    formRozsahDnu(name.c_str(), period);
    tlacitkoCsv("tvLogNaDen", name.c_str(), &period);
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvLogNaDen");
}
