// The zone list page: create, rename, re-key and delete zones; a renamed
// zone follows into every campaign record.
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/front/password_hash.h"
#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"

const ListFile ZONES_LIST = {
    ZONE_FORMAT, "Unsuccessful attempt to open files containing zones: ",
    "Unsuccessful attempt to open the file:", "Unsuccessful attempt to create files containing zones",
};

namespace {

const char* const NEW_ZONE = "*New Zone*";

// Drops every line of the zone; `replacement`, when given, becomes the last
// line, all in one atomic rewrite, so an edited zone is never missing.
// Returns the number of lines dropped.
int rewriteZone(const char* zone, const std::string* replacement) {
    int dropped = 0;
    listRewrite(ZONES_LIST, [zone, &dropped](std::string&, const ListEntry& entry) {
        if (entry.name != zone) return true;
        ++dropped;
        return false;
    }, replacement);
    return dropped;
}

std::string alreadyUsed(int used) {
    return "This name of zone cannot be applied, it's already used(x):" + std::to_string(used) + "<br>";
}

// Creates the zone; returns the message of a refusal, empty when created.
std::string createZone(const char* name, const char* heslo) {
    std::string message;
    if (!name[0]) message += "The name of zone was not inserted<br>";
    if (!heslo[0]) message += "Password was not inserted<br>";
    int used = tvFrZonyPocet(name);
    if (used > 0) message += alreadyUsed(used);
    if (!message.empty()) return message;
    const std::string hash = hashPassword(heslo);
    if (hash.empty()) return "Password was not inserted<br>";
    TvFrZonyNew(name, hash.c_str());
    return "Zone " + htmlEsc(name) + " added";
}

// Gives an existing zone a new name, a new password or both.
std::string editZone(const char* zone, const char* name, const char* heslo) {
    if (!name[0] && !heslo[0])
        return "If you want to edit zone, you must insert a new name or a password or both<br>";
    // A zone that is not in the list has no line and no password to keep.
    if (tvFrZonyPocet(zone) == 0) return std::string("Zone was not found: ") + htmlEsc(zone);
    char stored[256];
    tvHesloZony(zone, stored, sizeof stored);
    // Two zones of one name would both log in, each with its own password.
    if (name[0] && std::strcmp(name, zone) != 0) {
        int used = tvFrZonyPocet(name);
        if (used > 0) return alreadyUsed(used);
    }
    const char* newName = zone;
    if (name[0]) {
        stopOnError(ZmenHodnotu(zone, name, "z"));
        newName = name;
    }
    // A new password is stored as a hash; an unchanged one stays as it was.
    std::string digest = heslo[0] ? hashPassword(heslo) : std::string(stored);
    if (digest.empty()) return "Password was not inserted<br>";
    std::string line = zoneLine(newName, digest.c_str());
    rewriteZone(zone, &line);
    const bool renamed = std::strcmp(newName, zone) != 0;
    std::string done = "Zone " + htmlEsc(zone);
    if (renamed) done += " renamed to " + htmlEsc(newName);
    if (heslo[0]) done += renamed ? "; password changed" : ": password changed";
    if (!renamed && !heslo[0]) done += " unchanged";
    return done;
}

void zonesPage() {
    const std::string action = htmlEsc(tvProgramUrl);
    const char* url = action.c_str();

    const std::string ask = tvOnSubmit(tvPotvrzeni("Delete the zone ", "vymaz_zonu", "?"));
    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\"%s>\n", url, ask.c_str());
    std::fprintf(cgiOut, "<p><select name=\"vymaz_zonu\">\n");
    tvFrZonyPrint();
    std::fprintf(cgiOut, "</select>\n");
    tvHidePolozky("tvFrZony", "delete");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Delete Zone");
    std::fprintf(cgiOut, "</form>\n");

    std::fprintf(cgiOut, "<form action=\"%s\" method=\"POST\">\n", url);
    std::fprintf(cgiOut, "<p><select name=\"edit_zonu\">\n");
    std::fprintf(cgiOut, "<option>%s</option>\n", NEW_ZONE);
    tvFrZonyPrint();
    std::fprintf(cgiOut, "</select>\n &#187;");
    tvHidePolozky("tvFrZony", "editace");
    std::fprintf(cgiOut, "%s <input name=\"name_new\" type=\"text\" size=\"%d\" maxlength=\"%d\">\n", "Name", 20, 20);
    std::fprintf(cgiOut, "%s <input name=\"heslo\" type=\"text\" size=\"15\" maxlength=\"%d\">\n", "Password:", 1024);
    std::fprintf(cgiOut, " <input type=\"Submit\" value=\"%s\">\n", "Editing/Creating Zone");
    std::fprintf(cgiOut, "</form>\n");

    std::fprintf(cgiOut, "<p><form action=\"%s\" method=\"POST\">\n", url);
    tvHidePolozky("tvFrSeznam", "");
    std::fprintf(cgiOut, "<input type=\"Submit\" value=\"%s\">\n", "Back to the List of Campaigns");
    std::fprintf(cgiOut, "</form>\n");
    tvPaticka("tvFrZony");
}

}  // namespace

void tvFrZonyPrint() { listOptions(ZONES_LIST); }

int tvFrZonyPocet(const char* zone) { return listCount(ZONES_LIST, zone); }

void tvFrZonyDelete(const char* zone) { rewriteZone(zone, nullptr); }

void TvFrZonyNew(const char* zone, const char* digest) { listAppend(ZONES_LIST, zoneLine(zone, digest)); }

void tvFrZony() {
    tvHlavicka("List of Zones", "");
    std::string message;
    if (std::strcmp(tvHideSpecial, "delete") == 0) {
        char zone[20];
        cgiFormString("vymaz_zonu", zone, sizeof zone);
        int used = 0;
        stopOnError(SpocitejNazvy(zone, "z", used));
        if (used > 0) {
            message = "Zone cannot be deleted, it's being used (x): " + std::to_string(used);
        } else {
            ListLock lock(ZONES_LIST);
            // Nothing chosen (an empty list), or deleted meanwhile: nothing to say done.
            message = rewriteZone(zone, nullptr) ? "Zone " + htmlEsc(zone) + " deleted" : "Zone was not found: " + htmlEsc(zone);
        }
    } else if (std::strcmp(tvHideSpecial, "editace") == 0) {
        char zone[20], name[20], heslo[1024];
        cgiFormString("edit_zonu", zone, sizeof zone);
        cgiFormString("name_new", name, sizeof name);
        convertSecure(name);
        // The same limit as the login, or a longer password could never log in.
        cgiFormString("heslo", heslo, sizeof heslo);
        ListLock lock(ZONES_LIST);
        message = std::strcmp(zone, NEW_ZONE) == 0 ? createZone(name, heslo) : editZone(zone, name, heslo);
    }
    if (!message.empty()) tvZprava(message.c_str());
    zonesPage();
}
