#include "common/log_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"

namespace {

LineJournal* openJournal = nullptr;
LineCapture* openCapture = nullptr;

}  // namespace

int openLocked(const std::string& path, bool& created, int access, struct stat& held) {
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
        struct stat named{};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (locked != 0) return -1;
    }
    return -1;
}

namespace {

// The log back to its length before the line; one created for it goes.
void undo(const LineJournal::Line& l) {
    if (l.created && l.before == 0) ::unlink(l.path.c_str());
    else if (::ftruncate(l.fd, l.before) != 0) {}  // nothing better is left to try
    ::close(l.fd);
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
    for (Line& l : lines_) ::close(l.fd);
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
    struct stat st{};
    l.fd = openLocked(path, l.created, O_WRONLY | O_APPEND, st);
    if (l.fd < 0) return false;
    l.before = static_cast<long>(st.st_size);
    if (!writeFull(l.fd, line)) {
        undo(l);
        return false;
    }
    if (openJournal) openJournal->lines_.push_back(std::move(l));
    else ::close(l.fd);
    return true;
}
