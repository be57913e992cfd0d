// Login page, password tests and the access check of protected pages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

int kontrolaHesla(const char* digest, const char* user) {
    if (std::strcmp(user, ADMIN_USER) == 0) {
        FilePtr f = openFile(dataPath("pass.adm"), "r");
        if (!f) return 1;
        char line[1024];
        if (!std::fgets(line, sizeof line, f.get())) return std::ferror(f.get()) ? 1 : -1;
        return std::strcmp(line, digest) == 0 ? 0 : -1;
    }
    // A line without a name or without a digest matches nothing.
    bool found = false;
    ListRead r = readList(ZONE_FORMAT, [&](const std::string&, const ListEntry& entry) {
        found = !entry.name.empty() && !entry.digest.empty() && entry.name == user && entry.digest == digest;
        return !found;
    });
    if (r == ListRead::notOpened) return 1;
    return found ? 0 : -1;
}

void kontrolaPristupu() {
    int r = kontrolaHesla(tvHidePass, tvHideUser);
    // The login lets the administrator in with the default password while
    // pass.adm cannot be read; the pages after it must do the same.
    bool defaultAdmin = r == 1 && tvJeAdministrator() &&
                        zakodHeslo2(DEFAULT_PASSWORD) == tvHidePass;
    if (r != 0 && !defaultAdmin) {
        recordFailedLogin();
        tvChyba("Unauthorized Access Into the System", "");
    }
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
    const std::string digest = zakodHeslo2(heslo);

    auto enter = [&](const char* user) {
        copyText(tvHideUser, sizeof tvHideUser, user);
        copyText(tvHideForm, sizeof tvHideForm, "tvFrSeznam");
        copyText(tvHidePass, sizeof tvHidePass, digest.c_str());
        tvOpenForm("tvFrSeznam");
        std::fflush(cgiOut);
        std::exit(0);
    };

    const char* message = nullptr;
    bool hideZoneField = false;
    if (zona[0]) {
        int r = kontrolaHesla(digest.c_str(), zona);
        if (r == 0) enter(zona);
        if (heslo[0]) {
            message = r == 1 ? "List of passwords was not found, password of an administrator is [mirtel]"
                             : "Inserted password is incorrect";
        }
    } else {
        int r = kontrolaHesla(digest.c_str(), ADMIN_USER);
        if (r == 0 || (r == 1 && std::strcmp(heslo, DEFAULT_PASSWORD) == 0)) enter(ADMIN_USER);
        if (heslo[0]) {
            if (r == 1) {
                message = "List of passwords was not found, password of an administrator is [mirtel]";
                hideZoneField = true;
            } else {
                message = "Inserted password is incorrect";
            }
        }
    }

    if (message) {
        recordFailedLogin();
        tvSaveLog("LOGIN", "Failed login:", zona[0] ? zona : ADMIN_USER);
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
