// The embed code of one campaign: what a site owner copies into a page so
// that this campaign's zone, group and area are shown there, in both forms
// (server-side include, image and link), addressed as the configuration's
// click-program address implies.
#include <cstdio>
#include <string>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

// The directory part of an address, its last "/" included.
std::string directoryOf(const std::string& url) {
    std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

// A server-side include names a path on the same server: an address with
// scheme and host keeps only its path.
std::string pathOf(const std::string& url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    std::size_t path = url.find('/', scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

// The click program's address as the banners link it; unset, it is assumed
// beside this program, where the configuration form proposes it.
std::string clickAddress() {
    if (tvIniTvklikPath[0]) return tvIniTvklikPath;
    return directoryOf(tvProgramUrl) + "tvklik";
}

// "&zona=...&skupina=...&oblast=..." for the campaign's non-empty values;
// `amp` separates them ("&" in a path, "&amp;" in an attribute).
std::string filters(const Kampan& k, const char* amp) {
    std::string q;
    const std::pair<const char*, const char*> values[] = {{"zona", k.zona}, {"skupina", k.skupina}, {"oblast", k.oblast}};
    for (const auto& [name, value] : values)
        if (value[0]) q += std::string(amp) + name + "=" + urlEnc(value);
    return q;
}

void codeBox(const char* heading, const std::string& code, const char* note) {
    std::fprintf(cgiOut, "<h3>%s</h3>\n", heading);
    if (note) std::fprintf(cgiOut, "<p>%s</p>\n", note);
    std::fprintf(cgiOut, "<textarea class=\"tvCode\" readonly rows=\"3\" cols=\"90\">%s</textarea>\n",
                 htmlEsc(code).c_str());
}

void pageForm(const char* name, const char* pageId) {
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    tvHidePolozky(EMBED_FORM, "");
    PrintHidePol("kampan", name);
    std::fprintf(cgiOut, "%s <input type=\"Text\" name=\"embed_page\" size=\"20\" maxlength=\"19\" value=\"%s\">\n",
                 "Page identifier", htmlEsc(pageId).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n</form>\n", "Show");
}

void backButtons(const char* name) {
    std::fprintf(cgiOut, "<table border=\"0\"><tr>\n<td><form action=\"%s\" method=\"POST\">\n",
                 htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Back to the Campaign");
    tvHidePolozky("tvFrSeznam", "tvFrInfoKam");
    PrintHidePol("NazevKampane", name);
    std::fprintf(cgiOut, "</form></td>\n<td>");
    tlacitkoSeznamKampani();
    std::fprintf(cgiOut, "</td>\n</tr></table>\n");
}

}  // namespace

void tvFrEmbed() {
    char name[KAMPAN_NAZEV];
    cgiFormString("kampan", name, sizeof name);
    if (!name[0]) copyText(name, sizeof name, tvHideSpecial);
    Kampan k;
    stopOnError(tvKampaneAkce(Kampan{}, "f", name, k));
    tvVlastniKampan(k);

    // The page identifier names the slot on the site; the campaign's name
    // is the first proposal (cut to what tvbanner keeps).
    char pageId[20];
    cgiFormString("embed_page", pageId, sizeof pageId);
    if (!pageId[0]) copyText(pageId, sizeof pageId, name);
    const std::string page = urlEnc(pageId);
    const std::string click = clickAddress();
    const std::string banner = directoryOf(click) + "tvbanner";

    tvHlavicka("Embed Code", "");
    std::fprintf(cgiOut, "<h2>%s</h2>\n", htmlEsc(name).c_str());
    if (!tvIniTvklikPath[0])
        tvZprava("The address of tvklik is not in the configuration; the code assumes it beside this program");
    pageForm(name, pageId);
    codeBox("Server-side include",
            "<!--#include virtual=\"" + pathOf(banner) + "?page=" + page + filters(k, "&") + "\" -->",
            "For a page that the web server runs through its server-side includes (.shtml).");
    codeBox("Image and link",
            "<a href=\"" + click + "?qspage=" + page + "\"><img src=\"" + banner + "?mode=img&amp;page=" + page +
                filters(k, "&amp;") + "\" alt=\"Advertisement\"></a>",
            "For any page; the click goes to the campaign whose image was shown in this slot.");
    const std::string rawLink = click + "?qc=" + urlEnc(k.nazev) + "&qspage=" + page;
    if (k.SSIRawModeAno == 1) std::fprintf(cgiOut, "<h3>RAW MODE ON</h3>\n");
    codeBox("Raw mode",
            "<a href=\"" + click + "?qc=" + urlEnc(k.nazev) + "&amp;qspage=" + page + "\">",
            ("A campaign in raw mode shows its own HTML: a link in it is counted only when it goes through "
             "tvklik, in the form " + htmlEsc(rawLink) + ".").c_str());
    backButtons(name);
    tvPaticka("tvFrEmbed");
}
