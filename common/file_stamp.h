// What identifies a small file a long-lived process keeps what it read of
// (the robot list, tervio.conf): the file, its length and its change times. A file
// changed within a second of its reading is read again every time, as a
// change in the same tick of the file system's clock would leave the stamp
// as it was.
#pragma once

#include <sys/stat.h>

#include <ctime>

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};
    time_t readAt = 0;

    static FileStamp of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, std::time(nullptr)};
    }
    bool same(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
    bool settled() const { return mtime.tv_sec + 1 < readAt && ctime.tv_sec + 1 < readAt; }
};
