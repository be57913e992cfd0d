/*
 * Wraps stdio line reading and flock locking: readLine reads lines of any length, and FileLock
 * holds a lock for its own lifetime.
 */
#include "common/stdio_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

bool readLine(FILE* f, std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without "\n" still counts; a read error ends the line as the end of the file
    // does.
    return any;
}

FileLock::FileLock(const std::string& path, bool shared, bool wait)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) return;
    while (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno != EINTR) {
            // Busy only when a no-wait lock found the file locked; other failures, and a failed
            // open, leave busy() false.
            busy_ = errno == EWOULDBLOCK;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}
