// RAII for stdio streams and POSIX descriptors.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(FILE* f) const noexcept { if (f) std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

inline FilePtr openFile(const std::string& path, const char* mode) {
    return FilePtr(std::fopen(path.c_str(), mode));
}

// Reads one whole line (any length) without its "\n"; false at the end.
bool readLine(FILE* f, std::string& line);

// flock on a lock file that is created when missing and never removed:
// exclusive, or shared when several holders may work side by side. Without
// `wait`, a lock held by another is not waited for: not locked, and busy().
class FileLock {
public:
    explicit FileLock(const std::string& path, bool shared = false, bool wait = true);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }
    bool busy() const { return busy_; }
    int fd() const { return fd_; }
private:
    int fd_;
    bool busy_ = false;
};
