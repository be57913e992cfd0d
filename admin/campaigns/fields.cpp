// The table of the campaign fields and the access to the members it names.
#include "admin/campaigns/fields.h"

#include <cstdlib>
#include <cstring>

namespace {

// Expands to two initializers, the member's offset and its size, so each row fills its offset and
// width fields from one name and the width always matches the member's declared type.
#define MEMBER(m) offsetof(Kampan, m), sizeof(Kampan::m)

using enum FieldKind;

// Rows follow the order of the backup text. Rows without a form name are never read from the form,
// and the editor also skips the rows marked days (start and ukoncit), whose values it converts
// from days itself. The text rows are wiped to their width, then read up to their limit. The
// Delete row has no backup label, so the backup never writes it, and as editOnly a new record
// always gets 0 there.
const CampaignField FIELDS[] = {
    // form            label                            backup          kind  member                 size limit secure days  editOnly
    {"nazev",          "Name",                          "NAME        ", text, MEMBER(nazev),         50,  50,   true,  false, false},
    {nullptr,          nullptr,                         "Last edit   ", time, MEMBER(Zmena),         0,   0,    false, false, false},
    {"start",          "Start",                         "Start       ", time, MEMBER(start),         12,  12,   false, true,  false},
    {nullptr,          nullptr,                         "Base on     ", time, MEMBER(Vytvoreno),     0,   0,    false, false, false},
    {"ukoncit",        "End By",                        "End         ", u32,  MEMBER(ukoncit),       12,  12,   false, true,  false},
    {"druh",           "Kind (End till)",               "Sort        ", u8,   MEMBER(druh),          0,   0,    false, false, false},
    {"zona",           "Zone",                          "Zone        ", text, MEMBER(zona),          0,   20,   false, false, false},
    {"skupina",        "Group",                         "Group       ", text, MEMBER(skupina),       0,   20,   false, false, false},
    {"oblast",         "Domain",                        "Area        ", text, MEMBER(oblast),        0,   20,   false, false, false},
    {"vaha",           "Weight",                        "Weight      ", u8,   MEMBER(vaha),          0,   0,    false, false, false},
    {nullptr,          nullptr,                         "Show (x)    ", u32,  MEMBER(CelkemZobr),    0,   0,    false, false, false},
    {nullptr,          nullptr,                         "Click (x)   ", u32,  MEMBER(CelkemKlik),    0,   0,    false, false, false},
    {nullptr,          nullptr,                         "Last show   ", time, MEMBER(PosledniZobr),  0,   0,    false, false, false},
    {"MaxDen",         "Maximum Displays./a day",       "Max./day    ", u32,  MEMBER(MaxDen),        12,  12,   false, false, false},
    {nullptr,          nullptr,                         "Today (x)   ", u32,  MEMBER(DnesZobr),      0,   0,    false, false, false},
    {"UrlSite",        "Advert. box URL",               "Url Site    ", text, MEMBER(UrlSite),       50,  127,  false, false, false},
    {"UrlBanners",     "URL of Banner(s)",              "Url Bann.(s)", text, MEMBER(UrlBanners),    0,   1024, false, false, false},
    {"SSISirka",       "Width of Banner (pix)",         "SSI width   ", i32,  MEMBER(SSISirka),      5,   12,   false, false, false},
    {"SSIVyska",       "Height of Banner (pix)",        "SSI height  ", i32,  MEMBER(SSIVyska),      5,   12,   false, false, false},
    {"SSIBorder",      "Border",                        "SSI border  ", u8,   MEMBER(SSIBorder),     5,   12,   false, false, false},
    {"SSIAlt",         "ALT text",                      "SSI alt text", text, MEMBER(SSIAlt),        50,  127,  false, false, false},
    {"SSIText",        "Link text",                     "SSI link txt", text, MEMBER(SSIText),       50,  127,  false, false, false},
    {"SSIPredT",       "Text (HTML) before the banner", "SSI text 1  ", text, MEMBER(SSIPredT),      50,  255,  false, false, false},
    {"SSIZaT",         "Text (HTML) after the banner",  "SSI text 2  ", text, MEMBER(SSIZaT),        50,  255,  false, false, false},
    {"SSIRawModeAno",  "RAW MODE",                      "Raw mode    ", flag, MEMBER(SSIRawModeAno), 0,   0,    false, false, false},
    {"SSIRawMode",     nullptr,                         "",             text, MEMBER(SSIRawMode),    0,   1024, false, false, false},
    {"poznamka",       "Note",                          "Comment     ", text, MEMBER(poznamka),      0,   1024, false, false, false},
    {"email",          "E-mail",                        "E-mail      ", text, MEMBER(email),         50,  127,  false, false, false},
    {"stav_vypnout",   "Delete",                        nullptr,        flag, MEMBER(stav_vypnout),  0,   0,    false, false, true},
};

#undef MEMBER

// Copies the bytes with memcpy instead of reading through a cast pointer, so the read does not
// depend on the member's alignment or on reaching it through a pointer of another type.
template <typename T>
T load(const Kampan& k, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(&k) + offset, sizeof value);
    return value;
}

// Writes exactly sizeof(T) bytes at the offset; the caller must pick a T as wide as the member, as
// setFieldNumber does by kind.
template <typename T>
void store(Kampan& k, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<char*>(&k) + offset, &value, sizeof value);
}

}  // namespace

// The whole table, in its row order; the editor walks it to read the form.
std::span<const CampaignField> campaignFields() { return FIELDS; }

// Linear search in which the first matching row wins and rows without a form name never match; for
// example, "start" finds the third row.
const CampaignField& campaignField(std::string_view form) {
    for (const CampaignField& f : FIELDS)
        if (f.form && form == f.form) return f;
    std::abort();  // a name the program itself wrote wrong
}

// A pointer into the record itself: writing through it changes the record, and a writer must stay
// within f.width bytes.
char* fieldText(Kampan& k, const CampaignField& f) { return reinterpret_cast<char*>(&k) + f.offset; }

// strnlen bounds the length by the member's width, so a member with no NUL inside it still gives
// at most width characters.
std::string fieldText(const Kampan& k, const CampaignField& f) {
    const char* text = reinterpret_cast<const char*>(&k) + f.offset;
    return std::string(text, strnlen(text, f.width));
}

// u8 and u32 widen without sign, so a stored 0xFFFFFFFF reads as 4294967295. i32 and time widen
// with sign, so the same bytes read as -1.
int64_t fieldNumber(const Kampan& k, const CampaignField& f) {
    switch (f.kind) {
        case FieldKind::u8:
        case FieldKind::flag: return load<uint8_t>(k, f.offset);
        case FieldKind::u32: return load<uint32_t>(k, f.offset);
        case FieldKind::i32:
        case FieldKind::time: return load<int32_t>(k, f.offset);
        case FieldKind::text: break;
    }
    // Reached for a text row, which has no number.
    return 0;
}

// i32 and time are stored through uint32_t, which writes the same four low bytes as an int32_t
// would. For example, -1 is stored as 0xFFFFFFFF and fieldNumber reads it back as -1 for an i32
// row. A u8 keeps the low byte, so 300 is stored as 44.
void setFieldNumber(Kampan& k, const CampaignField& f, int64_t value) {
    switch (f.kind) {
        case FieldKind::u8:
        case FieldKind::flag: store(k, f.offset, static_cast<uint8_t>(value)); break;
        case FieldKind::u32:
        case FieldKind::i32:
        case FieldKind::time: store(k, f.offset, static_cast<uint32_t>(value)); break;
        case FieldKind::text: break;
    }
}
