// The information page of one campaign: dates, contact, statistics buttons,
// a preview of its banners and the way into the editor.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"

namespace {

// One table row: the label and the time as tvDatum formats it with its flag set.
void dateRow(const char* label, int32_t t) {
    std::fprintf(cgiOut, "<tr><td>%s: </td><td>%s</td></tr>\n", label, tvDatum(t, true).c_str());
}

// UrlBanners holds a list separated by line feeds; each non-empty entry becomes an image linked to
// UrlSite, so "a.gif\n\nb.gif" shows two images. The shared texts are escaped once, before the
// loop.
void banners(const Kampan& k) {
    const std::string site = htmlEsc(k.UrlSite), alt = htmlEsc(k.SSIAlt), text = htmlEsc(k.SSIText);
    std::string_view list = k.UrlBanners;
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find('\n', pos);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(pos, end - pos);
        // Steps past the line feed; on the last entry end equals the size, pos goes one past it
        // and the loop ends.
        pos = end + 1;
        if (entry.empty()) continue;  // a run of line feeds is one separator
        std::fprintf(cgiOut, "<a href=\"%s\" title=\"%s\">\n", site.c_str(), alt.c_str());
        std::fprintf(cgiOut, "<img src=\"%s\" border=%d alt=\"%s\"", htmlEsc(entry).c_str(), k.SSIBorder,
                     alt.c_str());
        // The size is written only when both dimensions are set; otherwise the browser uses the
        // image's own size.
        if (k.SSISirka != 0 && k.SSIVyska != 0)
            std::fprintf(cgiOut, "width=%d height=%d", k.SSISirka, k.SSIVyska);
        std::fprintf(cgiOut, "><br>\n<small>%s</small><p></a>\n", text.c_str());
    }
}

}  // namespace

// Edit and Copy are offered only to an administrator; every user gets the campaign list and the
// embed code. tvFrInfoKam prints this row above and below the page.
void tvFrInfoKamTl() {
    std::fprintf(cgiOut, "<table border=\"0\"><tr>\n");
    if (tvJeAdministrator()) {
        // "editace" and "copy" are the choices tvFrEditKam branches on; it reads the campaign name
        // from "kampan" and "kampanC" respectively.
        cellButton("Editing Campaigns", "tvFrEditKam", "editace", "kampan");
        cellButton("Copy Campaign", "tvFrEditKam", "copy", "kampanC");
    }
    std::fprintf(cgiOut, "<td>");
    tlacitkoSeznamKampani();
    std::fprintf(cgiOut, "</td>\n");
    std::fprintf(cgiOut, "<td><form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Embed Code");
    tvHidePolozky(EMBED_FORM, "");
    // tvHideSpecial holds the campaign's name here; the editor copies the saved name into it
    // before it calls tvFrInfoKam.
    PrintHidePol("kampan", tvHideSpecial);
    std::fprintf(cgiOut, "</form></td>\n");
    std::fprintf(cgiOut, "</tr></table>\n");
}

// tvChyba ends the request, so nothing after this call runs for a refused user.
void tvVlastniKampan(const Kampan& k) {
    // A zone owner sees only the campaigns of its own zone.
    if (!tvJeAdministrator() && std::strcmp(k.zona, tvHideUser) != 0)
        tvChyba("Unauthorized Access Into the System", "");
}

// Loads the record named by tvHideSpecial and checks ownership before the page header is written,
// so a refused user gets no part of the page.
void tvFrInfoKam() {
    Kampan k;
    stopOnError(tvKampaneAkce(Kampan{}, "f", tvHideSpecial, k));
    tvVlastniKampan(k);

    tvHlavicka("Campaign", "");
    std::fprintf(cgiOut, "<h2>%s</h2>\n", htmlEsc(tvHideSpecial).c_str());
    tvFrInfoKamTl();
    std::fprintf(cgiOut, "<table border=\"0\" align=\"center\">\n");
    dateRow("Created", k.Vytvoreno);
    dateRow("Last time edited", k.Zmena);
    dateRow("Day of the start", k.start);
    // Only kind 3 has an end date; for kinds 1 and 2, ukoncit holds a count.
    if (k.druh == 3) dateRow("Day of the end", static_cast<int32_t>(k.ukoncit));
    dateRow("Last time displayed", k.PosledniZobr);
    std::fprintf(cgiOut, "</table>\n");
    const std::string email = htmlEsc(k.email);
    std::fprintf(cgiOut, "<p><a href=\"mailto:%s\">%s</a>\n", email.c_str(), email.c_str());
    tlacitkaLogVolby(tvHideSpecial);
    std::fprintf(cgiOut, "<h3>%s</h3>\n", "Advertising Banner(s)");
    // Only the value 1 switches raw mode on; the editor stores the checkbox as 1 or 0.
    if (k.SSIRawModeAno == 1) {
        std::fprintf(cgiOut, "<h3>RAW MODE ON:</h3>\n");
        std::fprintf(cgiOut, "%s<p>\n", k.SSIRawMode);  // raw HTML, shown as the visitor gets it
    } else {
        banners(k);
    }
    tvFrInfoKamTl();
    tvPaticka("tvFrInfoKam");
}
