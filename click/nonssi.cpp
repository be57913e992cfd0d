#include "click/nonssi.h"

#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/nonssi_log.h"
#include "common/read_only_map.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// A line counts with at most this many characters (the rest of a longer
// line is not split into further entries).
constexpr std::size_t LINE_KEEP = 254;
// The campaign buffer of a split, terminator included.
constexpr std::size_t CAMPAIGN_SIZE = 52;

// Calls f(line) for every line of text, without its "\n". A lookup walks
// the whole log, so the line ends are looked for many bytes at a time.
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

std::size_t fileSize(FILE* f) {
    struct stat st{};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

}  // namespace

Status tvNonSsiHledej(const char* address, char* campaign, std::size_t size, unsigned& stale) {
    std::string path = nonSsiPath();
    FilePtr f = openFile(path, "r");
    if (!f) return Status::Error("Not open file", path);
    ReadOnlyMap log(::fileno(f.get()), fileSize(f.get()), false);

    const int64_t now = std::time(nullptr);
    std::string_view visitor(address);
    // A field never holds a TAB, so such an address matches nothing.
    const bool canMatch = visitor.find('\t') == std::string_view::npos;
    stale = 0;
    int newest = 0;
    forEachLine(log.view(), [&](std::string_view text) {
        NonSsiLine line(text.substr(0, LINE_KEEP));
        if (line.time() + NONSSI_MAX_AGE < now) ++stale;
        if (line.time() > newest && canMatch && line.address() == visitor) {
            newest = line.time();
            // An empty view may carry no pointer at all (a field cut short by a NUL).
            std::string_view c = line.campaign().substr(0, CAMPAIGN_SIZE - 1).substr(0, size - 1);
            if (!c.empty()) std::memcpy(campaign, c.data(), c.size());
            campaign[c.size()] = '\0';
        }
    });
    return Status::OK();
}

void tvNonSsiProrezej() {
    // Pruners take it exclusively and writeNonSsiLog shared, so neither a
    // second pruning nor a display line appended meanwhile gets lost.
    FileLock lock(nonSsiLockPath());
    if (!lock.locked()) return;
    std::string path = nonSsiPath();
    FilePtr in = openFile(path, "r");
    if (!in) return;
    ReadOnlyMap log(::fileno(in.get()), fileSize(in.get()), false);
    AtomicFile out(path);
    if (!out.ok()) return;

    const int64_t now = std::time(nullptr);
    unsigned stale = 0;
    forEachLine(log.view(), [&](std::string_view text) {
        int64_t t = NonSsiLine(text.substr(0, LINE_KEEP)).time();
        if (t + NONSSI_MAX_AGE < now) ++stale;
        if (t + NONSSI_MAX_AGE > now) {
            std::fwrite(text.data(), 1, text.size(), out.get());
            std::fputc('\n', out.get());
        }
    });
    // Another click may have pruned it while this one waited for the lock.
    if (stale > NONSSI_MAX_STALE) out.commit();
}
