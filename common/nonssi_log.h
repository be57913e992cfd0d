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
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

std::string nonSsiPath();
// The pruning lock: held exclusively by a pruner, shared by every writer.
std::string nonSsiLockPath();

// An entry older than this many seconds is stale.
constexpr long NONSSI_MAX_AGE = 7200;
// A click's pruning runs only when more stale entries than this have piled
// up, so most clicks never rewrite the log.
constexpr unsigned NONSSI_MAX_STALE = 1000;
// The log's size bound: a pruning keeps at most its last NONSSI_KEEP_BYTES
// (whole lines), so neither the log nor the cost of pruning it grows
// without bound, whatever the visitors send.
constexpr std::size_t NONSSI_MAX_BYTES = 8u << 20;
constexpr std::size_t NONSSI_KEEP_BYTES = 4u << 20;
// A display prunes the log once its first entry has been stale this long,
// so the log is rewritten at most about once a minute for its age.
constexpr long NONSSI_PRUNE_LATE = 60;

enum class NonSsiPrune {
    whenDue,        // tvbanner: the log is over NONSSI_MAX_BYTES, or its first
                    // entry stale for more than NONSSI_PRUNE_LATE seconds
    whenManyStale,  // tvklik: more than NONSSI_MAX_STALE stale entries
};

// Whether nonssi.log is due (NonSsiPrune::whenDue) at `now`: reads its size
// and its first line only.
bool nonSsiPruneDue(int64_t now);

// Rewrites nonssi.log keeping, of its last NONSSI_KEEP_BYTES, the entries
// younger than NONSSI_MAX_AGE, each line as it was, when it is still due
// once the pruning lock is held (another pruner may have done it meanwhile;
// whenDue looks first without the lock, so a display that finds nothing to
// do costs a look at the size and the first line).
// The lock is held exclusively throughout, so no display line appended
// meanwhile is lost; the caller holds no other lock. Any failure leaves the
// log as it was.
void pruneNonSsiLog(NonSsiPrune when);

// Calls f(line) for every line of text, without its "\n". A lookup walks
// the whole log, so the line ends are looked for many bytes at a time.
template <typename F>
void forEachLine(std::string_view text, F f);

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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <typename F>
void forEachLine(std::string_view text, F f) {
    const char* start = text.data();
    const char* p = start;
    const char* end = p + text.size();
    auto found = [&](const char* nl) {
        f(std::string_view(start, static_cast<std::size_t>(nl - start)));
        start = nl + 1;
    };
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        for (; mask; mask &= mask - 1) found(p + __builtin_ctz(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n') found(p);
    if (start < end) f(std::string_view(start, static_cast<std::size_t>(end - start)));
}
