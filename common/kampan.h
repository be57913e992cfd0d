// The campaign record and the campaign file kampane.dat.
//
// kampane.dat has no header and no trailer: record i occupies bytes
// i*9132 .. i*9132+9131. Integers are 32-bit little-endian, text fields are
// NUL-terminated windows-1250 inside their fixed width. A trailing piece
// shorter than a record is never read as one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/status.h"
#include "common/stdio_file.h"

// Widths of the text fields, terminator included.
constexpr std::size_t KAMPAN_NAZEV = 51;
constexpr std::size_t KAMPAN_ZONA = 21;  // also skupina and oblast
constexpr std::size_t KAMPAN_URL = 127;  // UrlSite, SSIAlt, SSIText, email
constexpr std::size_t KAMPAN_TEXT = 255; // SSIPredT, SSIZaT
constexpr std::size_t KAMPAN_BIG = 1025; // UrlBanners, SSIRawMode, poznamka
constexpr std::size_t KAMPAN_REZERVA = 4873;

#pragma pack(push, 1)
// One campaign (kampan) record.
struct Kampan {
    int32_t Zmena;              // change: last save in the editor
    uint8_t stav_vypnout;       // state "switched off": 1 = marked for deletion
    char nazev[KAMPAN_NAZEV];   // campaign name, the record's key
    int32_t start;              // absolute start time
    int32_t Vytvoreno;          // created: creation time
    uint32_t ukoncit;           // "to end": end limit: count (druh 1, 2) or time (druh 3)
    uint8_t druh;               // kind of end: 1 displays, 2 clicks, 3 by the date
    char zona[KAMPAN_ZONA];     // zone: the owner who may see it
    char skupina[KAMPAN_ZONA];  // group
    char oblast[KAMPAN_ZONA];   // area (a "Domain" on the pages)
    uint8_t vaha;               // weight 0..9, 0 = switched off
    uint8_t padding[3];
    uint32_t CelkemZobr;        // total displays
    uint32_t CelkemKlik;        // total clicks
    int32_t PosledniZobr;       // time of the last display
    uint32_t MaxDen;            // daily display limit, 0 = none
    uint32_t DnesZobr;          // displays today
    char UrlSite[KAMPAN_URL];   // click target
    char UrlBanners[KAMPAN_BIG];// image addresses, one per line
    int32_t SSISirka;           // banner width in pixels, 0 = unset
    int32_t SSIVyska;           // banner height in pixels, 0 = unset
    uint8_t SSIBorder;          // image border
    char SSIAlt[KAMPAN_URL];    // image alt text
    char SSIText[KAMPAN_URL];   // link text under the image
    char SSIPredT[KAMPAN_TEXT]; // HTML before the banner ("pred": before)
    char SSIZaT[KAMPAN_TEXT];   // HTML after the banner ("za": after)
    char SSIRawMode[KAMPAN_BIG];// raw HTML shown instead of the banner
    uint8_t SSIRawModeAno;      // raw mode on ("ano": yes), 1 or 0
    char poznamka[KAMPAN_BIG];  // note
    char email[KAMPAN_URL];     // contact address
    uint8_t Rezerva[KAMPAN_REZERVA]; // reserve, written as zeros
};
#pragma pack(pop)

constexpr std::size_t KAMPAN_SIZE = 9132;

static_assert(std::endian::native == std::endian::little,
              "kampane.dat stores little-endian integers in host order");
static_assert(sizeof(Kampan) == KAMPAN_SIZE);
static_assert(offsetof(Kampan, Zmena) == 0);
static_assert(offsetof(Kampan, stav_vypnout) == 4);
static_assert(offsetof(Kampan, nazev) == 5);
static_assert(offsetof(Kampan, start) == 56);
static_assert(offsetof(Kampan, Vytvoreno) == 60);
static_assert(offsetof(Kampan, ukoncit) == 64);
static_assert(offsetof(Kampan, druh) == 68);
static_assert(offsetof(Kampan, zona) == 69);
static_assert(offsetof(Kampan, skupina) == 90);
static_assert(offsetof(Kampan, oblast) == 111);
static_assert(offsetof(Kampan, vaha) == 132);
static_assert(offsetof(Kampan, padding) == 133);
static_assert(offsetof(Kampan, CelkemZobr) == 136);
static_assert(offsetof(Kampan, CelkemKlik) == 140);
static_assert(offsetof(Kampan, PosledniZobr) == 144);
static_assert(offsetof(Kampan, MaxDen) == 148);
static_assert(offsetof(Kampan, DnesZobr) == 152);
static_assert(offsetof(Kampan, UrlSite) == 156);
static_assert(offsetof(Kampan, UrlBanners) == 283);
static_assert(offsetof(Kampan, SSISirka) == 1308);
static_assert(offsetof(Kampan, SSIVyska) == 1312);
static_assert(offsetof(Kampan, SSIBorder) == 1316);
static_assert(offsetof(Kampan, SSIAlt) == 1317);
static_assert(offsetof(Kampan, SSIText) == 1444);
static_assert(offsetof(Kampan, SSIPredT) == 1571);
static_assert(offsetof(Kampan, SSIZaT) == 1826);
static_assert(offsetof(Kampan, SSIRawMode) == 2081);
static_assert(offsetof(Kampan, SSIRawModeAno) == 3106);
static_assert(offsetof(Kampan, poznamka) == 3107);
static_assert(offsetof(Kampan, email) == 4132);
static_assert(offsetof(Kampan, Rezerva) == 4259);

// The start and end cap of the editor (2019-12-20) and one day.
constexpr int64_t SECONDS_PER_DAY = 86400;

// Path of kampane.dat (the campaign file) and of the lock file beside it.
std::string kampanPath();
std::string kampanLockPath();

// Every text field terminated within its width: a damaged record must not
// make a text field run into the next one.
void terminateFields(Kampan& k);

// The name as text: up to its terminator, at most the field's width.
std::string kampanName(const Kampan& k);

// Open campaign file (openKampan): opens kampane.dat with a stdio mode; on failure the system's error text
// goes to standard error and the Status says which file.
Status openKampan(const char* mode, FilePtr& f);

// Thin wrappers over the campaign store (common/campaign_store.h) under the
// names the pages know.
// Campaign action (tvKampaneAkce): append ("a"), find ("f") or edit ("e", rec replaces the record `name`) a
// record; out gets the appended, found or replaced (old) record.
Status tvKampaneAkce(const Kampan& rec, const char* action, const char* name, Kampan& out);

// Number of records whose field (kind "n", "s", "z", "o") equals the name
// ("spocitej nazvy": count the names).
Status SpocitejNazvy(const char* name, const char* kind, int& count);

// Renames a classification value ("s", "z", "o") in every record ("zmen
// hodnotu": change the value).
Status ZmenHodnotu(const char* oldName, const char* newName, const char* kind);

// Copies text into a fixed field, cut to fit and always terminated.
template <std::size_t N>
void setField(char (&field)[N], const char* text) {
    std::size_t i = 0;
    for (; text && text[i] && i + 1 < N; ++i) field[i] = text[i];
    field[i] = '\0';
}
