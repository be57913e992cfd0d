// Finding where the lines of a time window begin in a hit log. The writers
// append with the current time, so a log is in time order but for lines a
// few seconds apart that two processes wrote in the other order: a binary
// search on the time field finds the first line a window needs, and
// samples of the whole file tell a log that is not in order (joined or
// edited by hand), which is then read whole as before.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "admin/stats/stats.h"

namespace {

constexpr int SAMPLES = 64;           // evenly spaced lines checked for order
constexpr std::size_t BEFORE = 16384; // bytes before the found line whose lines are checked too

struct Timed {
    uint64_t at;  // where the line starts
    int64_t time;
};

// Reads single lines at offsets of a log, only as far as their time field.
class Probe {
public:
    explicit Probe(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st{};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~Probe() {
        if (fd_ >= 0) ::close(fd_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    uint64_t size() const { return size_; }

    // The start of the first line at or after `at`; the file's size when none.
    uint64_t lineStart(uint64_t at) const {
        if (at == 0) return 0;
        char buffer[4096];
        for (uint64_t p = at - 1; p < size_;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(p));
            if (got <= 0) break;
            if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(got)))
                return p + static_cast<uint64_t>(static_cast<const char*>(nl) - buffer) + 1;
            p += static_cast<uint64_t>(got);
        }
        return size_;
    }

    // The first line starting at or after `at` that has a time (lines
    // without one count nowhere, so any place among them will do).
    bool timedLine(uint64_t at, Timed& line) const {
        for (uint64_t p = lineStart(at); p < size_; p = lineStart(p + 1)) {
            char head[64];
            const ssize_t got = ::pread(fd_, head, sizeof head, static_cast<off_t>(p));
            if (got <= 0) return false;
            std::string_view text(head, static_cast<std::size_t>(got));
            text = text.substr(0, text.find('\n'));
            LogPohled v;
            tvLogRozdel(text, v, 1);
            if (v.Cas > 0) {
                line = {p, v.Cas};
                return true;
            }
        }
        return false;
    }

    // The timed lines that begin in [from, to).
    void linesBetween(uint64_t from, uint64_t to, std::vector<Timed>& lines) const {
        std::string chunk(static_cast<std::size_t>(to - from), '\0');
        const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(from));
        if (got <= 0) return;
        chunk.resize(static_cast<std::size_t>(got));
        // The first piece is the end of a line begun before `from`.
        std::size_t p = from == 0 ? 0 : chunk.find('\n');
        if (p != 0) p = p == std::string::npos ? chunk.size() : p + 1;
        while (p < chunk.size()) {
            std::size_t end = chunk.find('\n', p);
            if (end == std::string::npos) end = chunk.size();
            LogPohled v;
            tvLogRozdel(std::string_view(chunk).substr(p, end - p), v, 1);
            if (v.Cas > 0) lines.push_back({from + p, v.Cas});
            p = end + 1;
        }
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

}  // namespace

uint64_t tvLogZacatek(const std::string& path, int64_t first) {
    Probe log(path);
    if (log.size() == 0) return 0;
    const int64_t target = first - LOG_ROZPTYL;
    std::vector<Timed> seen;  // every line looked at, for the order check

    // The least offset from which the first timed line is not older than
    // the target: in an ordered log, every line before it is older.
    uint64_t lo = 0, hi = log.size();
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        Timed line;
        const bool found = log.timedLine(mid, line);
        if (found) seen.push_back(line);
        if (!found || line.time >= target) hi = mid;
        else lo = mid + 1;
    }
    const uint64_t start = log.lineStart(lo);
    if (start == 0) return 0;

    // Out of order beyond the margin anywhere in the samples, or a line the
    // window needs before the start: read the whole log.
    for (int i = 0; i < SAMPLES; ++i) {
        Timed line;
        if (log.timedLine(log.size() / SAMPLES * static_cast<uint64_t>(i), line)) seen.push_back(line);
    }
    log.linesBetween(start > BEFORE ? start - BEFORE : 0, start, seen);
    std::sort(seen.begin(), seen.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].at < start && seen[i].time >= first) return 0;
        if (i > 0 && seen[i - 1].time > seen[i].time + LOG_ROZPTYL) return 0;
    }
    return start;
}
