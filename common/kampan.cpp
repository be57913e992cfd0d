/*
 * Provides the paths of the campaign file and its lock, forces termination of text fields in
 * damaged records, and wraps the campaign store for the pages' one-letter actions and kinds.
 * fieldOf maps a kind letter to the name, group, zone or area field. fieldEquals compares within
 * that field's width, so counting and renaming share one notion of equality.
 */
#include "common/kampan.h"

#include <cstring>

#include "common/campaign_store.h"
#include "common/services.h"
#include "common/settings.h"

std::string kampanPath() { return std::string(tvIniPathData) + "kampane.dat"; }
std::string kampanLockPath() { return std::string(tvIniPathData) + "kampane.lck"; }

void terminateFields(Kampan& k) {
    // Each field's last byte is forced to NUL whatever it held, so later strlen or strcmp calls
    // stop inside the field.
    k.nazev[KAMPAN_NAZEV - 1] = k.zona[KAMPAN_ZONA - 1] = k.skupina[KAMPAN_ZONA - 1] = '\0';
    k.oblast[KAMPAN_ZONA - 1] = k.UrlSite[KAMPAN_URL - 1] = k.UrlBanners[KAMPAN_BIG - 1] = '\0';
    k.SSIAlt[KAMPAN_URL - 1] = k.SSIText[KAMPAN_URL - 1] = k.SSIPredT[KAMPAN_TEXT - 1] = '\0';
    k.SSIZaT[KAMPAN_TEXT - 1] = k.SSIRawMode[KAMPAN_BIG - 1] = k.poznamka[KAMPAN_BIG - 1] = '\0';
    k.email[KAMPAN_URL - 1] = '\0';
}

std::string kampanName(const Kampan& k) { return std::string(k.nazev, ::strnlen(k.nazev, KAMPAN_NAZEV)); }

Status openKampan(const char* mode, FilePtr& f) {
    std::string path = kampanPath();
    f = openFile(path, mode);
    if (f) return Status::OK();
    reportSystemError(path);
    return Status::Error("Nepodarilo se otevrit soubor obsahujici jednotlive kampane:", path);
}

namespace {

// Only the first letter of kind is looked at. Any other letter gives nullptr, which both callers
// treat as nothing to do.
const char* fieldOf(const Kampan& k, const char* kind) {
    switch (kind[0]) {
        case 'n': return k.nazev;
        case 's': return k.skupina;
        case 'z': return k.zona;
        case 'o': return k.oblast;
    }
    return nullptr;
}

char* fieldOf(Kampan& k, const char* kind) {
    return const_cast<char*>(fieldOf(static_cast<const Kampan&>(k), kind));
}

// A name as long as the width could never be stored, so it matches nothing. strncmp stops at the
// field's end even without a terminator.
bool fieldEquals(const char* field, std::size_t width, const char* name) {
    return std::strlen(name) < width && std::strncmp(field, name, width) == 0;
}

}  // namespace

Status tvKampaneAkce(const Kampan& rec, const char* action, const char* name, Kampan& out) {
    CampaignStore& store = campaignStore();
    if (std::strcmp(action, "a") == 0) {
        // out gets the record as given, even when the append fails.
        out = rec;
        return store.append(rec);
    }
    if (std::strcmp(action, "f") == 0) return store.find(name, out);
    if (std::strcmp(action, "e") == 0) {
        return store.edit(name, [&](Kampan& stored) {
            out = stored;
            stored = rec;
        });
    }
    return Status::Error("tvKampaneAkce zavol\xE1na nezn\xE1m\xE1 volba:", "");
}

Status SpocitejNazvy(const char* name, const char* kind, int& count) {
    count = 0;
    // An unknown kind counts nothing and succeeds; the empty record only serves to test the kind.
    if (!fieldOf(Kampan{}, kind)) return Status::OK();
    // The name field is 51 bytes wide, the three classification fields 21.
    const std::size_t width = kind[0] == 'n' ? KAMPAN_NAZEV : KAMPAN_ZONA;
    return campaignStore().scan([&](const Kampan& k) {
        if (fieldEquals(fieldOf(k, kind), width, name)) ++count;
    });
}

Status ZmenHodnotu(const char* oldName, const char* newName, const char* kind) {
    if (kind[0] == 'n') return Status::OK();  // names are changed by the editor alone
    return campaignStore().editAll([&](Kampan& k) {
        char* field = fieldOf(k, kind);
        if (!field || !fieldEquals(field, KAMPAN_ZONA, oldName)) return false;
        // The three classification fields share the width KAMPAN_ZONA, so the pointer can be
        // treated as that array for setField. setField cuts the new name to 20 characters.
        setField(*reinterpret_cast<char(*)[KAMPAN_ZONA]>(field), newName);
        // The lambda answers true only for the records it changed.
        return true;
    });
}
