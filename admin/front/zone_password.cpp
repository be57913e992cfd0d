// A zone owner changes its own password: the old one, the new one twice.
// The zone is always the logged-in one; the administrator's password is
// changed on the configuration form.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/password_hash.h"
#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

// Returns the message for the red box.
std::string changePassword() {
    char old[1024], heslo1[1024], heslo2[1024];
    cgiFormString("heslo_old", old, sizeof old);
    cgiFormString("heslo1", heslo1, sizeof heslo1);
    cgiFormString("heslo2", heslo2, sizeof heslo2);
    if (!heslo1[0]) return "Password was not inserted";
    if (std::strcmp(heslo1, heslo2) != 0) return "Passwords don't match";

    const std::string zone = tvHideUser;
    const std::string hash = hashPassword(heslo1);
    if (hash.empty()) return "Password was not changed: no random bytes for its hash";
    // The old password is tested under the lock, against the list that is
    // then rewritten: two changes at once cannot both pass on one password.
    // Its failure is counted first, as a login's is.
    beginLoginAttempt(zone.c_str());
    ListLock lock(ZONES_LIST);
    if (kontrolaHesla(old, zone.c_str()) != 0) {
        tvSaveLog("LOGIN", "Wrong old password of the zone:", zone.c_str());
        return "Inserted password is incorrect";
    }
    loginSucceeded(zone.c_str());
    listRewrite(ZONES_LIST, [&](std::string& line, const ListEntry& entry) {
        if (entry.name == zone) line = zoneLine(zone, hash);
        return true;
    });
    return "Password of the zone " + htmlEsc(zone) + " changed";
}

void passwordRow(const char* label, const char* name) {
    std::fprintf(cgiOut, "<tr><td>%s </td><td><input type=\"Password\" name=\"%s\" size=\"15\" maxlength=\"%d\"></td></tr>\n",
                 label, name, 1024);
}

}  // namespace

void tvFrZonePassword() {
    if (tvJeAdministrator()) tvChyba("Unauthorized Access Into the System", "");
    std::string message;
    if (std::strcmp(tvHideSpecial, "save") == 0) message = changePassword();

    tvHlavicka("Zone Password", "heslo_old");
    if (!message.empty()) tvZprava(message.c_str());
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\" name=\"form1\">\n", htmlEsc(tvProgramUrl).c_str());
    std::fprintf(cgiOut, "<table border=\"0\" align=\"center\">\n");
    passwordRow("Old password:", "heslo_old");
    passwordRow("New password:", "heslo1");
    passwordRow("New password again:", "heslo2");
    std::fprintf(cgiOut, "</table>\n");
    tvHidePolozky(ZONE_PASSWORD_FORM, "save");
    std::fprintf(cgiOut, "<p><input type=\"Submit\" value=\"%s\">\n</form>\n", "Save New Password");
    tlacitkoSeznamKampani();
    tvPaticka("tvFrZonePassword");
}
