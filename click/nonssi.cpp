#include "click/nonssi.h"

#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/kampan_find.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// A line counts with at most this many characters (the rest of a longer
// line is not split into further entries).
constexpr std::size_t LINE_KEEP = 254;
// Field buffers of the split, terminator included.
constexpr std::size_t ADDRESS_SIZE = 256;
constexpr std::size_t CAMPAIGN_SIZE = 52;
constexpr std::size_t PAGE_SIZE = 21;

std::string nonSsiPath() { return std::string(tvIniPathData) + "nonssi.log"; }

// Value of the eight ASCII digits at p, or -1 when one is not a digit.
int64_t eightDigits(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0ull;
    // A digit is 0x3N with N <= 9, so adding 6 must not leave the 0x30 row.
    if (((v & high) | (((v + 0x0606060606060606ull) & high) >> 4)) != 0x3333333333333333ull)
        return -1;
    v -= 0x3030303030303030ull;  // little-endian: the first digit is the low byte
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    v = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
    return static_cast<int64_t>(v);
}

// A time of ten digits, as every entry written since 2001 has.
bool tenDigits(const char* p, int64_t& t) {
    int64_t high = eightDigits(p);
    if (high < 0 || p[8] < '0' || p[8] > '9' || p[9] < '0' || p[9] > '9') return false;
    t = high * 100 + (p[8] - '0') * 10 + (p[9] - '0');
    return true;
}

// One line split as tvNonSsiRadek splits it. The usual line (decimal time,
// TAB, address, ...) is read in place, because a lookup reads every line of
// the log; anything unusual is handed to tvNonSsiRadek itself.
class NonSsiLine {
public:
    explicit NonSsiLine(std::string_view line) {
        if (line.size() > LINE_KEEP) line = line.substr(0, LINE_KEEP);
        if (!readTime(line)) split(line);
    }

    int time() const { return time_; }

    // Whether the address field equals `address` (which holds no TAB).
    bool addressIs(std::string_view address) const {
        if (slow_) return address == addr_;
        return rest_.starts_with(address) &&
               (rest_.size() == address.size() || endsField(rest_[address.size()]));
    }

    std::string_view campaign() const {
        if (slow_) return camp_;
        std::size_t end = fieldEnd(rest_, 0);
        if (end < rest_.size() && rest_[end] == '\0') return {};  // the text ends there
        std::size_t from = skipTabs(rest_, end);
        std::string_view c = rest_.substr(from, fieldEnd(rest_, from) - from);
        return c.substr(0, CAMPAIGN_SIZE - 1);
    }

private:
    static bool endsField(char c) { return c == '\t' || c == '\0'; }
    static std::size_t fieldEnd(std::string_view s, std::size_t i) {
        while (i < s.size() && !endsField(s[i])) ++i;
        return i;
    }
    static std::size_t skipTabs(std::string_view s, std::size_t i) {
        while (i < s.size() && s[i] == '\t') ++i;
        return i;
    }

    // Plain digits that fit an int, then a TAB or the end.
    bool readTime(std::string_view line) {
        std::size_t i = 0;
        int64_t t = 0;
        if (line.size() > 10 && line[10] == '\t' && tenDigits(line.data(), t)) i = 10;
        while (i < line.size() && i < 10 && line[i] >= '0' && line[i] <= '9')
            t = t * 10 + (line[i++] - '0');
        if (i == 0 || t > INT_MAX || (i < line.size() && line[i] != '\t')) return false;
        time_ = static_cast<int>(t);
        rest_ = line.substr(skipTabs(line, i));
        return true;
    }

    void split(std::string_view line) {
        slow_ = true;
        std::memcpy(buf_, line.data(), line.size());
        buf_[line.size()] = '\0';
        time_ = tvNonSsiRadek(buf_, addr_, sizeof addr_, camp_, sizeof camp_, page_, sizeof page_);
    }

    int time_ = 0;
    bool slow_ = false;
    std::string_view rest_;  // the line after the time field and its TABs
    char buf_[LINE_KEEP + 1];
    char addr_[ADDRESS_SIZE];
    char camp_[CAMPAIGN_SIZE];
    char page_[PAGE_SIZE];
};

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

unsigned tvNonSsiHledej(const char* address, char* campaign, std::size_t size) {
    std::string path = nonSsiPath();
    FilePtr f = openFile(path, "r");
    if (!f) tvChyba2("Not open file", path.c_str());
    ReadOnlyMap log(::fileno(f.get()), fileSize(f.get()), false);

    const int64_t now = std::time(nullptr);
    std::string_view visitor(address);
    // A field never holds a TAB, so such an address matches nothing.
    const bool canMatch = visitor.find('\t') == std::string_view::npos;
    unsigned stale = 0;
    int newest = 0;
    forEachLine(log.view(), [&](std::string_view text) {
        NonSsiLine line(text);
        if (line.time() + NONSSI_MAX_AGE < now) ++stale;
        if (line.time() > newest && canMatch && line.addressIs(visitor)) {
            newest = line.time();
            // An empty view may carry no pointer at all (a field cut short by a NUL).
            std::string_view c = line.campaign().substr(0, size - 1);
            if (!c.empty()) std::memcpy(campaign, c.data(), c.size());
            campaign[c.size()] = '\0';
        }
    });
    return stale;
}

void tvNonSsiProrezej() {
    // Pruners take it exclusively and writeNonSsiLog shared, so neither a
    // second pruning nor a display line appended meanwhile gets lost.
    FileLock lock(std::string(tvIniPathData) + "nonssi.lck");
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
        int64_t t = NonSsiLine(text).time();
        if (t + NONSSI_MAX_AGE < now) ++stale;
        if (t + NONSSI_MAX_AGE > now) {
            std::fwrite(text.data(), 1, text.size(), out.get());
            std::fputc('\n', out.get());
        }
    });
    // Another click may have pruned it while this one waited for the lock.
    if (stale > NONSSI_MAX_STALE) out.commit();
}
