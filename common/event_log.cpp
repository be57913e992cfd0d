#include "common/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/io.h"
#include "common/log_append.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

constexpr std::string_view REPEATED = " (repeated ";
constexpr std::string_view TIMES = " times)";

// The locked descriptor of a log, closed (and so unlocked) on every way out.
class LockedLog {
public:
    LockedLog(const std::string& path, int access) : path_(path), access_(access) { open(); }
    ~LockedLog() { close(); }
    LockedLog(const LockedLog&) = delete;
    LockedLog& operator=(const LockedLog&) = delete;

    int fd() const { return fd_; }
    off_t size() const {
        struct stat st{};
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    }
    // Renames the log to path.1 and begins a new one. Processes waiting for
    // the old file's lock find that the path names another file and open it
    // anew (openLocked).
    void rotate() {
        if (std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) return;
        close();
        open();
    }

private:
    void open() {
        bool created = false;
        FileIdentity held;
        fd_ = openLocked(path_, created, access_, held);
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::string path_;
    int access_;
    int fd_ = -1;
};

// The three fields of a line without its newline.
struct Fields {
    std::string_view head;     // date, time and kind
    std::string_view text;     // message and detail, maybe with the repeat count
    std::string_view address;
};

bool splitLine(std::string_view line, Fields& f) {
    std::size_t first = line.find('\t'), last = line.rfind('\t');
    if (first == std::string_view::npos || first == last) return false;
    f = {line.substr(0, first), line.substr(first + 1, last - first - 1), line.substr(last + 1)};
    return true;
}

// The text without its " (repeated N times)"; N into count (0 without).
std::string_view withoutCount(std::string_view text, long& count) {
    count = 0;
    std::size_t at = text.rfind(REPEATED);
    if (at == std::string_view::npos || !text.ends_with(TIMES)) return text;
    std::string_view digits = text.substr(at + REPEATED.size());
    digits.remove_suffix(TIMES.size());
    if (digits.empty() || digits.size() > 12) return text;
    long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return text;
        n = n * 10 + (c - '0');
    }
    count = n;
    return text.substr(0, at);
}

// Adds one to the count of the line of the same event in the current
// second, when there is one near the end of the log: true when counted.
bool countRepeat(int fd, off_t size, std::string_view line, std::string_view date) {
    Fields event;
    if (!splitLine(std::string_view(line).substr(0, line.size() - 1), event)) return false;
    const off_t start = size > REPEAT_WINDOW_BYTES ? size - REPEAT_WINDOW_BYTES : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    if (readFullAt(fd, tail.data(), tail.size(), start) != tail.size() || !tail.ends_with('\n')) return false;
    // The lines of this second, last first; a piece of a line cut by the
    // window does not count.
    std::size_t end = tail.size() - 1;  // the newline of the line looked at
    for (;;) {
        const std::size_t before = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
        const std::size_t begin = before == std::string::npos ? 0 : before + 1;
        if (begin == 0 && start > 0) return false;
        const std::string_view candidate(tail.data() + begin, end - begin);
        if (!candidate.starts_with(date)) return false;
        Fields f;
        long count = 0;
        if (splitLine(candidate, f) && f.head == event.head && withoutCount(f.text, count) == event.text) {
            std::string rewritten = std::string(f.head) + "\t" + std::string(event.text) + std::string(REPEATED) +
                                    std::to_string(count + 1) + std::string(TIMES) + "\t" + std::string(f.address) +
                                    tail.substr(end);
            // Never shorter than what it replaces: written over it in place.
            return writeFullAt(fd, rewritten.data(), rewritten.size(), start + static_cast<off_t>(begin)) ==
                   rewritten.size();
        }
        if (before == std::string::npos) return false;
        end = before;
    }
}

// Whether path.1, which a rotation would replace, may go: nothing in it is
// younger than keepSeconds.
bool olderMayGo(const std::string& path, long keepSeconds) {
    struct stat st{};
    if (keepSeconds <= 0 || ::stat((path + ".1").c_str(), &st) != 0) return true;
    return st.st_mtime + keepSeconds < std::time(nullptr);
}

bool saveLoginEvent(const std::string& path, const std::string& line) {
    LockedLog log(path, O_WRONLY | O_APPEND);
    if (log.fd() < 0) return false;
    if (static_cast<unsigned long long>(log.size()) + line.size() > LOGIN_LOG_MAX_BYTES &&
        olderMayGo(path, LOGIN_LOG_KEEP_SECONDS))
        log.rotate();
    return log.fd() >= 0 && writeFull(log.fd(), line) == line.size();
}

}  // namespace

std::string eventLine(int32_t t, const char* kind, const char* message, const char* detail,
                      const char* address) {
    char head[64];
    std::snprintf(head, sizeof head, "%s%10s", tvDatum(t, true).c_str(), logField(kind).c_str());
    return std::string(head) + "\t" + logField(message) + " " + logField(detail) + "\t" + logField(address) + "\n";
}

bool saveEvent(const std::string& dataDir, const char* kind, const char* message, const char* detail,
               const char* address) {
    if (kind && std::strcmp(kind, LOGIN_EVENT) == 0)
        return saveLoginEvent(dataDir + LOGIN_LOG,
                              eventLine(static_cast<int32_t>(std::time(nullptr)), kind, message, detail, address));
    const std::string path = dataDir + TERVIO_LOG;
    // Without O_APPEND: a repeat is counted by writing over the line's end.
    LockedLog log(path, O_RDWR);
    if (log.fd() < 0) return false;
    // The time is read under the lock: lines follow each other in time, so a
    // repeat is always found on the last line.
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    const std::string line = eventLine(now, kind, message, detail, address);
    off_t size = log.size();
    if (countRepeat(log.fd(), size, line, tvDatum(now, true))) return true;
    if (static_cast<unsigned long long>(size) + line.size() > TERVIO_LOG_MAX_BYTES) {
        log.rotate();
        if (log.fd() < 0) return false;
        size = log.size();
    }
    return writeFullAt(log.fd(), line.data(), line.size(), size) == line.size();
}
