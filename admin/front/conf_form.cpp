// The configuration form: the only writer of tervio.conf and pass.adm.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "admin/front/tervio.h"
#include "common/atomic_file.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// The submitted text fields and the settings they replace on save.
struct Submitted {
    char pathData[256];
    char tvklikPath[255];
    char generalBanner[255];
    char generalUrl[255];
    char fileStyl[255];
    char hlpHtml[255];
    char banHtml[255];
    char textPred[255];
    char textZa[255];
    uint8_t httpHl;
    uint8_t cookies;
};

// Every setting is one line of tervio.conf: a line end typed into a field
// would shift every later setting, so it becomes a space.
void oneLine(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
}

void readSubmitted(Submitted& s) {
    cgiFormString("tvIniPathData", s.pathData, 255);
    std::size_t n = std::strlen(s.pathData);
    if (n > 0 && s.pathData[n - 1] != '/') {
        // Keep room for the "/" within the setting's width.
        if (n >= 254) n = 253;
        s.pathData[n] = '/';
        s.pathData[n + 1] = '\0';
    }
    cgiFormString("tvIniTvklikPath", s.tvklikPath, 255);
    cgiFormString("tvIniGeneralBanner", s.generalBanner, 255);
    cgiFormString("tvIniGeneralUrl", s.generalUrl, 255);
    cgiFormString("tvIniFileStyl", s.fileStyl, 255);
    cgiFormString("tvIniHlpHtml", s.hlpHtml, 255);
    cgiFormString("tvIniBanHtml", s.banHtml, 255);
    cgiFormString("tvIniTextPred", s.textPred, 255);
    cgiFormString("tvIniTextZa", s.textZa, 255);
    for (char* text : {s.pathData, s.tvklikPath, s.generalBanner, s.generalUrl, s.fileStyl, s.hlpHtml,
                       s.banHtml, s.textPred, s.textZa})
        oneLine(text);
    s.httpHl = cgiFormCheckboxSingle("tvIniHttpHl") == cgiFormSuccess ? 1 : 0;
}

void applySubmitted(const Submitted& s) {
    copyText(tvIniPathData, sizeof tvIniPathData, s.pathData);
    copyText(tvIniTvklikPath, sizeof tvIniTvklikPath, s.tvklikPath);
    copyText(tvIniGeneralBanner, sizeof tvIniGeneralBanner, s.generalBanner);
    copyText(tvIniGeneralUrl, sizeof tvIniGeneralUrl, s.generalUrl);
    copyText(tvIniFileStyl, sizeof tvIniFileStyl, s.fileStyl);
    copyText(tvIniHlpHtml, sizeof tvIniHlpHtml, s.hlpHtml);
    copyText(tvIniBanHtml, sizeof tvIniBanHtml, s.banHtml);
    copyText(tvIniTextPred, sizeof tvIniTextPred, s.textPred);
    copyText(tvIniTextZa, sizeof tvIniTextZa, s.textZa);
    tvIniHttpHl = s.httpHl;
    tvIniCookies = s.cookies;
}

void textRow(const char* label, const char* name, const char* value) {
    std::fprintf(cgiOut,
                 "<tr><td>%s: </td><td align=\"right\"><input type=\"Text\" name=\"%s\" size=\"50\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                 label, name, 255, htmlEsc(value).c_str());
}

void maintenanceButton(const char* label, const char* form, bool backup, const char* question) {
    std::fprintf(cgiOut, "<p><form action=\"%s\" method=\"POST\"%s>\n", htmlEsc(tvProgramUrl).c_str(),
                 tvOnSubmit(tvPotvrzeni(question)).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", label);
    tvHidePolozky(form, "");
    if (backup) std::fprintf(cgiOut, "Backup data<input type=\"Checkbox\" name=\"backup_data\" checked>\n");
    std::fprintf(cgiOut, "</form>\n");
}

[[noreturn]] void showForm(int firstRun, const std::string& errors) {
    tvHlavicka("Tervio Configuration", "");
    if (!errors.empty()) tvZprava(errors.c_str());
    if (firstRun) tvZprava("Configuration file was not found");
    const std::string action = htmlEsc(tvProgramUrl);
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", action.c_str());
    std::fprintf(cgiOut, "<table border=\"0\" align=\"CENTER\">\n");
    std::fprintf(cgiOut,
                 "<tr><td>Adres\xE1\xF8 datov\xFD\x63h soubor\xF9: </td><td align=\"right\"><input type=\"Text\" name=\"tvIniPathData\" size=\"50\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                 255, htmlEsc(tvIniPathData).c_str());
    std::fprintf(cgiOut,
                 "<tr><td>Password Admin: </td><td align=\"right\">Change Password<input type=\"Checkbox\" name=\"heslo_zmenit\"> <input type=\"Password\" name=\"heslo1\" size=\"15\" maxlength=\"%d\">",
                 1024);
    std::fprintf(cgiOut,
                 "<input type=\"Password\" name=\"heslo2\" size=\"15\" maxlength=\"%d\"></td></tr>\n",
                 1024);
    std::fprintf(cgiOut,
                 "<tr><td>Cookies: </td><td>Use Cookies <input type=\"Checkbox\" name=\"tvIniCookies\" %s> </td></tr>\n",
                 tvIniCookies ? "checked" : "");
    std::fprintf(cgiOut,
                 "<tr><td>CCS (HTTP path): </td><td align=\"right\"><input type=\"Text\" name=\"tvIniFileStyl\" size=\"50\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                 255, htmlEsc(firstRun ? DEFAULT_STYLE : tvIniFileStyl).c_str());
    std::fprintf(cgiOut,
                 "<tr><td>Help file (HTTP path): </td><td align=\"right\"><input type=\"Text\" name=\"tvIniHlpHtml\" size=\"50\" maxlength=\"%d\" value=\"%s\"></td></tr>\n",
                 255, htmlEsc(tvIniHlpHtml).c_str());
    textRow("Implic. HTML path to banners", "tvIniBanHtml", tvIniBanHtml);
    textRow("Text (HTML) before the banner", "tvIniTextPred", tvIniTextPred);
    textRow("Text (HTML) after the banner", "tvIniTextZa", tvIniTextZa);
    textRow("Backup Banner (HTML)", "tvIniGeneralBanner", tvIniGeneralBanner);
    textRow("Backup URL (HTML)", "tvIniGeneralUrl", tvIniGeneralUrl);
    std::fprintf(cgiOut,
                 "<tr><td>%s: </td><td>Use <input type=\"Checkbox\" name=\"tvIniHttpHl\" %s></td></tr>\n",
                 "SSI HTTP Headers", tvIniHttpHl ? "checked" : "");
    std::string tvklik = tvIniTvklikPath;
    if (tvklik.empty()) {
        // Proposal: tvklik beside this program.
        std::string self = tvProgramUrl;
        std::size_t slash = self.rfind('/');
        tvklik = (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "tvklik.exe";
    }
    textRow("Path (HTML) to tvklik(.exe)", "tvIniTvklikPath", tvklik.c_str());
    std::fprintf(cgiOut, "</table>\n");
    std::fprintf(cgiOut, "<p><input type=\"Submit\" value=\"Save\">\n");
    std::fprintf(cgiOut, "<input type=\"Reset\" value=\"Reset\">\n");
    tvHidePolozky("tvFrConf", "save");
    std::fprintf(cgiOut, "</form>\n");
    if (!firstRun) tlacitkoSeznamKampani();
    std::fprintf(cgiOut, "<hr>\n");
    maintenanceButton("Null Daily Display", "tvVynulovatDenni", false, "Set today's displays of every campaign to 0?");
    maintenanceButton("Remove Deleted Records", "tvPackKampan", true,
                      "Remove every campaign marked \"Delete\" for good?");
    tvPaticka("tvConf");
    std::fflush(cgiOut);
    std::exit(0);
}

}  // namespace

void tvFrConf(int firstRun) {
    // Only the administrator may see or change the configuration of an
    // installation; the first run is the installer and needs no login. The
    // check comes before any output, so a refusal is the only page.
    if (!firstRun) kontrolaAdministratora();
    Submitted s{};
    readSubmitted(s);
    std::string errors;
    if (std::strcmp(tvHideSpecial, "save") == 0) {
        // An empty directory would put every data file into the root directory.
        if (!s.pathData[0]) tvChyba("Directory doesn't exist or nothing can be recorded in it:", "");
        std::string probe = std::string(s.pathData) + "tmp.tmp";
        {
            FilePtr f = openFile(probe, "w");
            if (!f) tvChyba("Directory doesn't exist or nothing can be recorded in it:", s.pathData);
        }
        std::remove(probe.c_str());

        const bool changePassword = cgiFormCheckboxSingle("heslo_zmenit") == cgiFormSuccess;
        std::string digest = tvHidePass;
        if (changePassword) {
            char heslo1[1024], heslo2[1024];
            cgiFormString("heslo1", heslo1, sizeof heslo1);
            cgiFormString("heslo2", heslo2, sizeof heslo2);
            if (std::strcmp(heslo1, heslo2) != 0) errors += "Passwords don't match";
            if (!heslo1[0]) errors += "Password was not inserted";
            digest = zakodHeslo2(heslo1);
        }
        s.cookies = cgiFormCheckboxSingle("tvIniCookies") == cgiFormSuccess ? 1 : 0;

        if (errors.empty()) {
            applySubmitted(s);
            if (!tvWriteConf()) tvChyba("Unsuccessful attempt to save the configuration file:", CONF_FILE);
            if (changePassword) {
                std::string path = std::string(s.pathData) + "pass.adm";
                AtomicFile pass(path);
                if (!pass.ok()) tvChyba("Unsuccessful attempt to save the file of administrator's password:", path.c_str());
                std::fputs(digest.c_str(), pass.get());
                if (!pass.commit()) tvChyba("Unsuccessful attempt to save the file of administrator's password:", path.c_str());
            }
            readConf();
            tvOznamit(changePassword ? "Configuration saved; administrator password changed" : "Configuration saved");
            if (firstRun) {
                // Nobody is logged in yet: the installer logs in next.
                tvFrLoginAdm();
                std::fflush(cgiOut);
                std::exit(0);
            }
            copyText(tvHidePass, sizeof tvHidePass, digest.c_str());
            tvOpenForm("tvFrSeznam");  // with its login check: the first run has none
            return;
        }
    }
    showForm(firstRun, errors);
}
