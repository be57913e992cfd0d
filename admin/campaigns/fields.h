// The campaign fields: one row per field of the record that the editor's
// form or the packing backup text (kampan.back.txt) carries, in the order of
// the backup text. A new campaign field gets its row here; the editor reads
// and shows it, and packing writes it, from the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/kampan.h"

enum class FieldKind {
    text,  // char array, NUL-terminated within its width
    u8,    // uint8_t
    u32,   // uint32_t
    i32,   // int32_t
    time,  // int32_t seconds since 1970; ctime text in the backup
    flag,  // uint8_t 1/0 from a checkbox; "(n)" in the backup
};

struct CampaignField {
    const char* form;    // form field of the editor; nullptr: not in the form
    const char* label;   // label on the editor page
    const char* backup;  // label in the backup text; "" continues the line
                         // before it (after a flag); nullptr: not written
    FieldKind kind;
    std::size_t offset;  // the member in Kampan
    std::size_t width;   // its bytes
    int size;            // size of the text box; 0 for a textarea or a select
    int limit;           // text: read limit and maxlength; number: maxlength
    bool secure;         // the value passes convertSecure (letters and digits)
    bool days;           // the form carries days, which the editor converts
    bool editOnly;       // read and shown only when an existing record is edited
};

std::span<const CampaignField> campaignFields();
// The row of a form field; the program stops on a name without one.
const CampaignField& campaignField(std::string_view form);

// The member a row names, read or written.
char* fieldText(Kampan& k, const CampaignField& f);
std::string fieldText(const Kampan& k, const CampaignField& f);
// A number as its type holds it (u8/u32 unsigned, i32/time signed).
int64_t fieldNumber(const Kampan& k, const CampaignField& f);
// Stores the low bytes of `value`, as a cast to the member's type does.
void setFieldNumber(Kampan& k, const CampaignField& f, int64_t value);
