// nonssi.log: the displays made in the image-redirect mode, where the page
// links the image and not tvklik with the campaign's name, so a click that
// arrives without a name can still be given to the campaign last shown to
// that visitor.
//
// One line per display, written by tvbanner (through its display count, so
// the line and the count go together) with writeNonSsiLog; read by tvklik's
// lookup and pruning (click/nonssi.cpp) with NonSsiLine. Fields, in order,
// separated by one TAB, the line ended by "\n":
//   1. time of the display: unsigned decimal seconds since 1970 (UTC)
//   2. visitor address (tvRemoteAddr)
//   3. campaign name (the record's nazev)
//   4. page identifier, at most 20 characters
// Field values never hold a TAB, CR or LF (logField). A reader splits at
// runs of TABs (empty fields are not seen; the following ones move up),
// skips leading TABs, and stops at a NUL byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

std::string nonSsiPath();
// The pruning lock: held exclusively by a pruner, shared by every writer.
std::string nonSsiLockPath();

// Appends one line, whole or not at all (joining an open LineJournal, so it
// is taken back with the display it belongs to). Error "Not open file" with
// the path when it cannot be written; the log is then as it was.
Status writeNonSsiLog(const char* address, const char* campaign, const char* page);

// One line split into its fields, without copying: the views point into the
// text given, which must outlive the object. The time is the first field
// read as strtol reads it (leading decimal digits, 0 when there are none)
// and cut to an int; the usual ten-digit time is read without a call.
class NonSsiLine {
public:
    explicit NonSsiLine(std::string_view line);

    int time() const { return time_; }
    std::string_view address() const { return field(0); }
    std::string_view campaign() const { return field(1); }
    std::string_view page() const { return field(2); }

private:
    // Field n after the time ("" when the line has fewer fields).
    std::string_view field(int n) const;

    int time_ = 0;
    std::string_view rest_;  // the line after the time field
};

// Splits a nonssi.log line (a trailing "\n" is removed) into the buffers,
// each cut to its size; returns the time ("radek": line).
int tvNonSsiRadek(char* line, char* address, std::size_t addressSize,
                  char* campaign, std::size_t campaignSize,
                  char* page, std::size_t pageSize);
