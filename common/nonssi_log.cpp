#include "common/nonssi_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/atomic_file.h"
#include "common/io.h"
#include "common/log_append.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

std::string nonSsiPath() { return std::string(tvIniPathData) + "nonssi.log"; }
std::string nonSsiLockPath() { return std::string(tvIniPathData) + "nonssi.lck"; }

Status writeNonSsiLog(const char* address, const char* campaign, const char* page) {
    const std::string path = nonSsiPath();
    const std::string line = std::to_string(static_cast<unsigned long>(std::time(nullptr))) + "\t" +
                             logField(address) + "\t" + logField(campaign) + "\t" + logField(page) + "\n";
    // The pruning lock is held shared with the line, so the line cannot fall
    // between a pruner's read and its rename.
    if (!appendLine(path, line, nonSsiLockPath())) return Status::Error("Not open file", path);
    return Status::OK();
}

namespace {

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The time field as strtol reads it, cut to an int. A lookup reads every
// line of the log, so the usual shapes (ten digits, or a few) are read here.
int readTime(std::string_view field) {
    int64_t t = 0;
    if (field.size() == 10 && isDigit(field[8]) && isDigit(field[9])) {
        int64_t high = eightDigits(field.data());
        if (high >= 0) return static_cast<int>(high * 100 + (field[8] - '0') * 10 + (field[9] - '0'));
    }
    std::size_t i = 0;
    for (; i < field.size() && i < 18 && isDigit(field[i]); ++i) t = t * 10 + (field[i] - '0');
    if (i > 0 && i == field.size()) return static_cast<int>(t);
    // Signs, leading blanks, a very long number: as strtol has it.
    const std::string text(field);
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::size_t skipTabs(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] == '\t') ++i;
    return i;
}

std::size_t fieldEnd(std::string_view s, std::size_t i) {
    std::size_t end = s.find('\t', i);
    return end == std::string_view::npos ? s.size() : end;
}

void copyView(char* out, std::size_t size, std::string_view text) {
    if (size == 0) return;
    text = text.substr(0, size - 1);
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
}

}  // namespace

NonSsiLine::NonSsiLine(std::string_view line) {
    line = line.substr(0, line.find('\0'));  // the text ends at a NUL
    std::size_t from = skipTabs(line, 0);
    std::size_t end = fieldEnd(line, from);
    time_ = readTime(line.substr(from, end - from));
    rest_ = line.substr(end);
}

std::string_view NonSsiLine::field(int n) const {
    std::size_t from = skipTabs(rest_, 0);
    for (; n > 0 && from < rest_.size(); --n) from = skipTabs(rest_, fieldEnd(rest_, from));
    return rest_.substr(from, fieldEnd(rest_, from) - from);
}

int tvNonSsiRadek(char* line, char* address, std::size_t addressSize, char* campaign,
                  std::size_t campaignSize, char* page, std::size_t pageSize) {
    tvChop(line);
    const NonSsiLine l(line);
    copyView(address, addressSize, l.address());
    copyView(campaign, campaignSize, l.campaign());
    copyView(page, pageSize, l.page());
    return l.time();
}

bool nonSsiPruneDue(int64_t now) {
    FilePtr f = openFile(nonSsiPath(), "r");
    if (!f) return false;
    struct stat st{};
    if (::fstat(::fileno(f.get()), &st) != 0) return false;
    if (static_cast<std::size_t>(st.st_size) > NONSSI_MAX_BYTES) return true;
    // Lines are appended in time order, so the first is the oldest.
    char head[64];
    const std::size_t got = readFullAt(::fileno(f.get()), head, sizeof head, 0);
    if (got == 0) return false;
    std::string_view first(head, got);
    first = first.substr(0, first.find('\n'));
    return NonSsiLine(first).time() + int64_t{NONSSI_MAX_AGE} + NONSSI_PRUNE_LATE < now;
}

void pruneNonSsiLog(NonSsiPrune when) {
    // Looked at first without the lock, which every display would otherwise
    // wait for.
    if (when == NonSsiPrune::whenDue && !nonSsiPruneDue(std::time(nullptr))) return;
    // Pruners take it exclusively and writeNonSsiLog shared, so neither a
    // second pruning nor a display line appended meanwhile gets lost.
    FileLock lock(nonSsiLockPath());
    if (!lock.locked()) return;
    const int64_t now = std::time(nullptr);
    if (when == NonSsiPrune::whenDue && !nonSsiPruneDue(now)) return;
    const std::string path = nonSsiPath();
    FilePtr in = openFile(path, "r");
    if (!in) return;
    struct stat st{};
    if (::fstat(::fileno(in.get()), &st) != 0 || st.st_size <= 0) return;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // Only the last NONSSI_KEEP_BYTES are read, from the byte before them on
    // so that a line starting right there is kept whole.
    const bool cut = size > NONSSI_KEEP_BYTES;
    const std::size_t from = cut ? size - NONSSI_KEEP_BYTES - 1 : 0;
    std::string tail(size - from, '\0');
    if (readFullAt(::fileno(in.get()), tail.data(), tail.size(), static_cast<off_t>(from)) != tail.size()) return;
    std::string_view kept(tail);
    if (cut) kept.remove_prefix(std::min(kept.size(), kept.find('\n') + 1));

    AtomicFile out(path);
    if (!out.ok()) return;
    unsigned stale = 0;
    forEachLine(kept, [&](std::string_view text) {
        const int64_t t = NonSsiLine(text).time();
        if (t + NONSSI_MAX_AGE < now) ++stale;
        if (t + NONSSI_MAX_AGE > now) {
            std::fwrite(text.data(), 1, text.size(), out.get());
            std::fputc('\n', out.get());
        }
    });
    if (when == NonSsiPrune::whenDue || cut || stale > NONSSI_MAX_STALE) out.commit();
}
