// The statistics buttons of one campaign's hit log.
#include <cstdio>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"

namespace {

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

void tlacitkaForLogFile(const char* name) {
    tlacitkoSeznamKampani();
    tlacitkaLogVolby(name);
}
