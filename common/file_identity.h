// Which file a path names now, and how long it is, asked of the kernel
// without the file's times. A long-lived worker asks this on every request
// of the files it keeps open (kampane.dat, the hit logs): asking for a
// file's change time makes the kernel keep fine-grained time stamps for it,
// so that every later write updates the inode on disk, which a count must
// not pay for.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <string>

struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = -1;  // -1: not known

    bool sameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity&) const = default;

    // The file at path (false: none, or it cannot be asked).
    static bool ofPath(const std::string& path, FileIdentity& out) { return ask(AT_FDCWD, path.c_str(), 0, out); }
    // The file open at fd, whatever its name is now.
    static bool ofDescriptor(int fd, FileIdentity& out) { return ask(fd, "", AT_EMPTY_PATH, out); }
    // How many names the file open at fd still has (0: removed), or -1.
    static long links(int fd) {
        struct statx sx{};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_NLINK, &sx) != 0) return -1;
        return static_cast<long>(sx.stx_nlink);
    }

private:
    static bool ask(int dir, const char* path, int flags, FileIdentity& out) {
        struct statx sx{};
        if (::statx(dir, path, flags, STATX_INO | STATX_SIZE, &sx) != 0) return false;
        out.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out.inode = sx.stx_ino;
        out.size = static_cast<int64_t>(sx.stx_size);
        return true;
    }
};
