#include "common/log_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_identity.h"
#include "common/io.h"

namespace {

LineJournal* openJournal = nullptr;
LineCapture* openCapture = nullptr;

}  // namespace

int openLocked(const std::string& path, bool& created, int access, FileIdentity& held) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        created = false;
        int fd = ::open(path.c_str(), access | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            created = fd >= 0;
        }
        if (fd < 0) return -1;
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        FileIdentity named;
        if (locked == 0 && FileIdentity::ofDescriptor(fd, held) && FileIdentity::ofPath(path, named) &&
            held.sameFile(named))
            return fd;
        ::close(fd);
        if (locked != 0) return -1;
    }
    return -1;
}

namespace {

// The logs a long-lived worker appended to lately, kept open between
// requests: the next line to one of them costs a lock and one look at its
// path instead of an open and a close. A kept descriptor is used only while
// the path still names its file (packing renames a hit log to .bak, a
// take-back may remove one), and only between appends: a line holds its
// log's lock until it is kept or taken back. At most MOST are kept (a
// display's hit log is one per campaign); the longest kept goes first.
class KeptLogs {
public:
    static constexpr std::size_t MOST = 256;

    ~KeptLogs() {
        for (Entry& e : entries_) ::close(e.fd);
    }
    // The kept descriptor of path, locked, with the log's length before the
    // line; -1 when none is kept or it no longer names the file.
    int lockKept(const std::string& path, long& length) {
        Entry* e = find(path);
        if (!e || e->inUse) return -1;
        int locked;
        while ((locked = ::flock(e->fd, LOCK_EX)) != 0 && errno == EINTR) {}
        FileIdentity named;
        if (locked == 0 && FileIdentity::ofPath(path, named) && named.sameFile(e->file)) {
            e->inUse = true;
            length = static_cast<long>(named.size);
            return e->fd;
        }
        forget(e->fd);
        return -1;
    }
    // A descriptor opened and locked by openLocked, kept from now on (false:
    // not kept, the caller closes it).
    bool keep(const std::string& path, int fd, const FileIdentity& held) {
        if (entries_.size() >= MOST) {
            auto idle = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.inUse; });
            if (idle == entries_.end()) return false;
            ::close(idle->fd);
            entries_.erase(idle);
        }
        entries_.push_back({path, fd, held, true});
        return true;
    }
    bool kept(int fd) const {
        return std::any_of(entries_.begin(), entries_.end(), [fd](const Entry& e) { return e.fd == fd; });
    }
    // The line is done: the log unlocked, its descriptor kept for the next.
    void done(int fd) {
        for (Entry& e : entries_)
            if (e.fd == fd) e.inUse = false;
        ::flock(fd, LOCK_UN);
    }
    // Closed and not kept any more (the log was removed or replaced).
    void forget(int fd) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [fd](const Entry& e) { return e.fd == fd; });
        if (it == entries_.end()) return;
        entries_.erase(it);
        ::close(fd);
    }

private:
    struct Entry {
        std::string path;
        int fd;
        FileIdentity file;
        bool inUse;  // locked for a line not yet kept or taken back
    };
    Entry* find(const std::string& path) {
        for (Entry& e : entries_)
            if (e.path.size() == path.size() && e.path == path) return &e;
        return nullptr;
    }
    std::vector<Entry> entries_;
};

KeptLogs& keptLogs() {
    static KeptLogs logs;
    return logs;
}

// The line's log unlocked; its descriptor stays kept or is closed.
void release(const LineJournal::Line& l) {
    if (keptLogs().kept(l.fd)) keptLogs().done(l.fd);
    else ::close(l.fd);
}

// The log back to its length before the line; one created for it goes.
void undo(const LineJournal::Line& l) {
    if (l.created && l.before == 0) {
        ::unlink(l.path.c_str());
        if (keptLogs().kept(l.fd)) {
            keptLogs().forget(l.fd);
            return;
        }
    } else if (::ftruncate(l.fd, l.before) != 0) {}  // nothing better is left to try
    release(l);
}

}  // namespace

LineCapture::LineCapture() : outer_(openCapture) { openCapture = this; }
LineCapture::~LineCapture() { openCapture = outer_; }

LineJournal::LineJournal() : outer_(openJournal) { openJournal = this; }

LineJournal::~LineJournal() {
    takeBack();
    openJournal = outer_;
}

void LineJournal::keep() {
    for (Line& l : lines_) release(l);
    lines_.clear();
}

void LineJournal::takeBack() {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) undo(*it);
    lines_.clear();
}

bool appendLine(const std::string& path, const std::string& line, const std::string& guardLock) {
    if (openCapture) {
        openCapture->lines.push_back({path, line});
        return true;
    }
    std::unique_ptr<FileLock> guard;
    if (!guardLock.empty()) guard = std::make_unique<FileLock>(guardLock, true);
    LineJournal::Line l{-1, 0, false, path, std::move(guard)};
    l.fd = keptLogs().lockKept(path, l.before);
    if (l.fd < 0) {
        FileIdentity held;
        l.fd = openLocked(path, l.created, O_WRONLY | O_APPEND, held);
        if (l.fd < 0) return false;
        l.before = static_cast<long>(held.size);
        keptLogs().keep(path, l.fd, held);
    }
    if (!writeFull(l.fd, line)) {
        undo(l);
        return false;
    }
    if (openJournal) openJournal->lines_.push_back(std::move(l));
    else release(l);
    return true;
}
