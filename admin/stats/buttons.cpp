// The statistics buttons of one campaign's hit log.
#include <cstdio>
#include <string>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"

namespace {

// Every statistics button posts back to the program with form naming the handler and kampanLog
// naming the campaign; daysField adds a days-back field preset to 30 and limited to three digits.
void statsForm(const char* name, bool daysField, const char* caption, const char* form) {
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    if (daysField)
        std::fprintf(cgiOut,
                     "<input type=\"Text\" name=\"KolikDnuZpet\" value=\"30\" size=\"3\" maxlength=\"3\">\n");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", caption);
    tvHidePolozky(form, "");
    PrintHidePol("kampanLog", name);
    std::fprintf(cgiOut, "</form>\n");
}

}  // namespace

void formDenniStatistika(const char* name) { statsForm(name, true, "Daily Statistics", "tvLogNaDen"); }
void tlacitkoLogSoubor(const char* name) { statsForm(name, false, "Log Field Campaign", "tvHolyLog"); }
void formRefererStatistika(const char* name) { statsForm(name, true, "Hit Page/Click", "tvLogReferer"); }

void tlacitkaLogVolby(const char* name) {
    std::fprintf(cgiOut, "<table border=\"0\"><tr align=\"CENTER\" valign=\"MIDDLE\"><td>\n");
    formDenniStatistika(name);
    std::fprintf(cgiOut, "</td><td>");
    tlacitkoLogSoubor(name);
    std::fprintf(cgiOut, " </td><td> ");
    formRefererStatistika(name);
    std::fprintf(cgiOut, "</td></tr></table>\n");
}

// The campaign list button, then the three statistics buttons; the daily page prints this both
// above and below its table.
void tlacitkaForLogFile(const char* name) {
    tlacitkoSeznamKampani();
    tlacitkaLogVolby(name);
}

void formRozsahDnu(const char* name, const Obdobi& period) {
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    // Preset to the oldest and newest day of the period shown, so submitting unchanged repeats it:
    // for 30 days, From is isoDate(30) and to is isoDate(0).
    std::fprintf(cgiOut, "From <input type=\"date\" name=\"od\" value=\"%s\">\n", period.isoDate(period.days()).c_str());
    std::fprintf(cgiOut, "to <input type=\"date\" name=\"do\" value=\"%s\">\n", period.isoDate(0).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"Daily Statistics for the Dates\">\n");
    tvHidePolozky("tvLogNaDen", "");
    PrintHidePol("kampanLog", name);
    std::fprintf(cgiOut, "</form>\n");
}

// period may be null; then only the form, the campaign and format=csv are sent, with no period
// fields.
void tlacitkoCsv(const char* form, const char* name, const Obdobi* period) {
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"Download CSV\">\n");
    tvHidePolozky(form, "");
    PrintHidePol("kampanLog", name);
    PrintHidePol("format", "csv");
    // A range goes as its two dates, otherwise as the day count, under the field names the day
    // forms use, so the CSV covers the days on screen.
    if (period && period->isRange()) {
        PrintHidePol("od", period->from().c_str());
        PrintHidePol("do", period->to().c_str());
    } else if (period) {
        PrintHidePol("KolikDnuZpet", std::to_string(period->days()).c_str());
    }
    std::fprintf(cgiOut, "</form>\n");
}
