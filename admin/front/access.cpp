// Login page, password tests and the access check of protected pages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "admin/front/password_hash.h"
#include "admin/front/session.h"
#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/list_file.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

std::string dataPath(const char* name) { return std::string(tvIniPathData) + name; }

}  // namespace

int kontrolaHesla(const char* password, const char* user) {
    if (std::strcmp(user, ADMIN_USER) == 0) {
        FilePtr f = openFile(dataPath("pass.adm"), "r");
        if (!f) return 1;
        char line[1024];
        if (!std::fgets(line, sizeof line, f.get())) return std::ferror(f.get()) ? 1 : -1;
        return passwordMatches(password, line) ? 0 : -1;
    }
    // A line without a name or without a password matches nothing.
    bool found = false;
    ListRead r = readList(ZONE_FORMAT, [&](const std::string&, const ListEntry& entry) {
        found = !entry.name.empty() && entry.name == user && passwordMatches(password, entry.digest);
        return !found;
    });
    if (r == ListRead::notOpened) return 1;
    return found ? 0 : -1;
}

bool tvSessionUserExists() {
    if (tvJeAdministrator()) return true;
    return tvHideUser[0] && dobryNazevZony(tvHideUser) == 1;
}

void kontrolaPristupu() {
    // The hidden field carries a session token (session.h); a zone must still
    // exist. The pages of this request carry the token renewed.
    std::string renewed;
    if (tvHideUser[0] && sessionValid(tvHidePass, tvHideUser, static_cast<long>(std::time(nullptr)), &renewed) &&
        tvSessionUserExists()) {
        copyText(tvHidePass, sizeof tvHidePass, renewed.c_str());
        return;
    }
    refuseBlockedAddress(tvHideUser);
    recordFailedLogin(tvHideUser);
    tvChyba("Unauthorized Access Into the System", "");
}

bool tvJeAdministrator() { return std::strcmp(tvHideUser, ADMIN_USER) == 0; }

void kontrolaAdministratora() {
    kontrolaPristupu();
    if (!tvJeAdministrator()) tvChyba("Unauthorized Access Into the System", "");
}

int tvHesloZony(const char* zone, char* digest, int size) {
    std::string stored;
    bool found = false;
    ListRead r = readList(ZONE_FORMAT, [&](const std::string&, const ListEntry& entry) {
        found = entry.name == zone;
        if (found) stored = entry.digest;
        return !found;
    });
    if (r == ListRead::notOpened) tvChyba("Unsuccessful attempt to open the file:", listFilePath(ZONE_FORMAT).c_str());
    copyText(digest, static_cast<std::size_t>(size), stored.c_str());
    return found ? 1 : 0;
}

int dobryNazevZony(const char* name) {
    if (!name[0]) return 3;
    bool taken = false;
    ListRead r = readList(ZONE_FORMAT, [&](const std::string&, const ListEntry& entry) {
        taken = entry.name == name;
        return !taken;
    });
    if (r == ListRead::notOpened) return 2;
    return taken ? 1 : 0;
}

void tvFrLoginAdm() {
    const bool adminPage = std::strcmp(tvReadEnv("QUERY_STRING"), ADMIN_USER) == 0;
    char heslo[1024];
    char zona[20];
    cgiFormString("heslo", heslo, sizeof heslo);
    cgiFormString("login_zona", zona, sizeof zona);
    // "Log out" sends the session here: it ends for good, whatever page of
    // it is replayed later. The login page itself never carries a token.
    if (std::strcmp(tvHideSpecial, "logout") == 0 && tvHideUser[0]) sessionRevoke(tvHidePass, tvHideUser);
    tvHidePass[0] = '\0';
    tvHideUser[0] = '\0';

    auto enter = [&](const char* user) {
        const std::string token = sessionIssue(user);
        if (token.empty()) tvChyba("Unsuccessful attempt to create a file", (std::string(tvIniPathData) + SESSION_SECRET).c_str());
        copyText(tvHideUser, sizeof tvHideUser, user);
        copyText(tvHideForm, sizeof tvHideForm, "tvFrSeznam");
        copyText(tvHidePass, sizeof tvHidePass, token.c_str());
        tvOpenForm("tvFrSeznam");  // through the route table: its access check and drain slice
        std::fflush(cgiOut);
        std::exit(0);
    };

    const char* message = nullptr;
    bool hideZoneField = false;
    const char* user = zona[0] ? zona : ADMIN_USER;
    // A password is taken from a form sent by POST only: a link or an image
    // on another site cannot guess, nor spend the user's failed logins.
    const bool posted = std::strcmp(tvReadEnv("REQUEST_METHOD"), "POST") == 0;
    if (heslo[0] && posted) {
        // The failure is counted before the password is compared, so parallel
        // guesses cannot pass the limit; a right password takes it back.
        beginLoginAttempt(user);
        int r = kontrolaHesla(heslo, user);
        const bool defaultAdmin = !zona[0] && r == 1 && std::strcmp(heslo, DEFAULT_PASSWORD) == 0;
        if (r == 0 || defaultAdmin) {
            loginSucceeded(user);
            enter(user);
        }
        if (r == 1) {
            message = "List of passwords was not found, password of an administrator is [mirtel]";
            hideZoneField = !zona[0];
        } else {
            message = "Inserted password is incorrect";
        }
        tvSaveLog("LOGIN", "Failed login:", user);
    }
    if (adminPage)
        tvHlavicka("Tervio Access for Administrator", "heslo");
    else
        tvHlavicka("Tervio Access Into Zone", "login_zona");
    if (message) tvZprava(message);
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\" name=\"form1\">\n", htmlEsc(tvProgramUrl).c_str());
    if (!adminPage && !hideZoneField)
        std::fprintf(cgiOut, "%s <input type=\"Text\" name=\"login_zona\" size=\"15\" maxlength=\"%d\">\n", "Zone", 20);
    std::fprintf(cgiOut, "%s <input type=\"Password\" name=\"heslo\" size=\"15\" maxlength=\"%d\">\n", "Password:", 1024);
    std::fprintf(cgiOut, "<p><input type=\"Submit\" name=\"x\" value=\"%s\">\n", "Start");
    tvHidePolozky("tvFrLoginAdm", "");
    std::fprintf(cgiOut, "</form>\n");
    tvPaticka("tvFrLoginAdm");
}
