// The page frame shared by every page: header, footer, message box, error
// page and the hidden fields that carry the login from page to page.
#include <cstdio>
#include <cstdlib>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"
#include "common/settings.h"

char tvHideForm[21] = "";
char tvHideUser[21] = "";
char tvHidePass[256] = "";
char tvHideSpecial[1026] = "";
char tvProgramUrl[255] = "-empty-";

bool tvLoginChecked = false;

namespace {
std::string notice;  // set by tvOznamit, shown once by the next page head
bool headWritten = false;

// A single-quoted JavaScript string literal of `text`, for an attribute
// (which escapes & < > " itself). Bytes from 0x80 stay as they are: the
// page is windows-1250 and the browser reads them so.
std::string jsString(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '\'' || c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "'";
}

const char* const NO_CACHE =
    "Expires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\n";

// A one-button form to the program with the hidden fields; `query` is
// appended to its address.
void programButton(const char* label, const char* query, const char* form, const char* special) {
    std::fprintf(cgiOut, "<form class=\"tvOwn\" action=\"%s%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str(),
                 query);
    tvHidePolozky(form, special);
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n</form>\n", label);
}

// Under the title of a logged-in page (some pages end early, without a
// foot): the zone of a zone owner, its password change, and Log out, which
// sends the session to the login page to be ended there (the
// administrator's own login page for the administrator).
void ownerBar() {
    if (tvJeAdministrator()) {
        programButton("Log out", "?administrator", "tvFrLoginAdm", "logout");
        return;
    }
    std::fprintf(cgiOut, "<p class=\"tvZone\">Zone: %s</p>\n", htmlEsc(tvHideUser).c_str());
    programButton("Change password", "", ZONE_PASSWORD_FORM, "");
    programButton("Log out", "", "tvFrLoginAdm", "logout");
}
}  // namespace

void tvKontrolaEnv(const char* name) {
    if (std::getenv(name) == nullptr) tvChyba("Variable not found:", name);
}

void tvHlavicka(const char* title, const char* focus) {
    std::string t = htmlEsc(title);
    headWritten = true;
    std::fprintf(cgiOut, "Content-type: text/html\n");
    std::fputs(NO_CACHE, cgiOut);
    std::fprintf(cgiOut, "\n");
    std::fprintf(cgiOut, "<HTML><HEAD>\n");
    std::fprintf(cgiOut,
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">\n");
    std::fprintf(cgiOut, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
    std::fprintf(cgiOut, "<TITLE>%s</TITLE>\n", t.c_str());
    if (tvIniFileStyl[0])
        std::fprintf(cgiOut, "<LINK rel=\"StyleSheet\" href=\"%s\" type=\"text/css\">\n",
                     htmlEsc(tvIniFileStyl).c_str());
    std::fprintf(cgiOut, "</HEAD>\n");
    std::fprintf(cgiOut,
                 "<body bgcolor=\"Black\" text=\"Aqua\" link=\"Yellow\" vlink=\"Lime\" alink=\"Red\"\n");
    if (focus && focus[0])
        std::fprintf(cgiOut, " onload=\"document.form1.%s.focus();\"", htmlEsc(focus).c_str());
    std::fprintf(cgiOut, ">\n<center><h1>%s</h1>\n", t.c_str());
    // Only a page whose access check passed is a logged-in page; an error
    // page after a refused check never is.
    if (tvLoginChecked) {
        ownerBar();
        tvDrainNotice();
    }
    if (!notice.empty()) {
        tvZprava(notice.c_str());
        notice.clear();
    }
}

void tvPaticka(const char* anchor) {
    std::fprintf(cgiOut, "<a href=\"%s#%s\" target=\"_blank\">Help</a>\n",
                 htmlEsc(tvIniHlpHtml).c_str(), htmlEsc(anchor).c_str());
    std::fprintf(cgiOut, "<center><hr size=\"1\" width=\"50%%\"> \n <a href=\"%s\"> %s</a><br>\n</BODY></HTML>",
                 HOME_PAGE, "Tervio 1.00");
    std::fprintf(cgiOut, "%s  %s<p>\n", __DATE__, __TIME__);
}

void tvZprava(const char* message) {
    std::fprintf(cgiOut, "<table align=\"center\" bgcolor=\"#FF0000\" cellspacing=\"2\" cellpadding=\"2\" border=\"1\">\n");
    std::fprintf(cgiOut, "<tr><td><font color=\"Black\"> %s </font>", message);
    std::fprintf(cgiOut, "</td></tr></table>\n");
}

void tvChyba(const char* message, const char* detail) {
    notice.clear();
    tvSaveLog("ERROR", message, detail);
    // The error page replaces what the page had written; only a page too
    // long to be held has begun to leave, and it shows the error where it
    // stopped.
    if (cgiDiscardAnswer() || !headWritten) tvHlavicka("Error", "");
    std::fprintf(cgiOut, "Error: %s%s\n", htmlEsc(message).c_str(), htmlEsc(detail).c_str());
    tvPaticka("tvChyba");
    std::fflush(cgiOut);
    // Unwinds to cgiMain, so every file and lock held on the way is
    // released by its destructor (a half-written temporary file goes).
    throw RequestEnded{};
}

void stopOnError(const Status& s) {
    if (!s.ok()) tvChyba(s.message().c_str(), s.detail().c_str());
}

void tvOznamit(const std::string& text) { notice = text; }

std::string tvPotvrzeni(std::string_view text, const char* field, std::string_view after) {
    std::string question = jsString(text);
    if (field) question += " + this." + std::string(field) + ".value + " + jsString(after);
    return "window.confirm(" + question + ")";
}

std::string tvOnSubmit(std::string_view script) {
    return " onsubmit=\"return " + htmlEsc(script) + "\"";
}

void tvHidePolozky(const char* form, const char* special) {
    std::fprintf(cgiOut, "<input type=\"Hidden\" name=\"tvHideForm\" value=\"%s\">\n", htmlEsc(form).c_str());
    std::fprintf(cgiOut, "<input type=\"Hidden\" name=\"tvHideUser\" value=\"%s\">\n", htmlEsc(tvHideUser).c_str());
    std::fprintf(cgiOut, "<input type=\"Hidden\" name=\"tvHidePass\" value=\"%s\">\n", htmlEsc(tvHidePass).c_str());
    std::fprintf(cgiOut, "<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"%s\">\n", htmlEsc(special).c_str());
}

void PrintHidePol(const char* name, const char* value) {
    std::fprintf(cgiOut, "<input type=\"Hidden\" name=\"%s\" value=\"%s\">\n", htmlEsc(name).c_str(),
                 htmlEsc(value).c_str());
}

void cellButton(const char* label, const char* form, const char* special, const char* field) {
    std::fprintf(cgiOut, "<td><form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", label);
    tvHidePolozky(form, special);
    if (field) PrintHidePol(field, tvHideSpecial);
    std::fprintf(cgiOut, "</form></td>\n");
}

void tlacitkoSeznamKampani() {
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Back to the List of Campaigns");
    tvHidePolozky("tvFrSeznam", "");
    std::fprintf(cgiOut, "</form>\n");
}

void tvUndefinedForm() {
    const char* text = "Byl zavol\xE1n nezn\xE1m\xFD formul\xE1\xF8";
    tvHlavicka("Undefined Form", "");
    tvZprava(text);
    std::fprintf(cgiOut, "<center> %s: %s\n", text, htmlEsc(tvHideForm).c_str());
    std::fprintf(cgiOut, "</center>\n");
    tvPaticka("top");
}
