/*
 * Maps the file read-only and shared, prefetching every page unless sparse, and advises random
 * access when sparse. When mmap fails, the bytes are read into copy_ instead. The destructor
 * unmaps only a real mapping.
 */
#include "common/read_only_map.h"

#include <sys/mman.h>

#include "common/io.h"

ReadOnlyMap::ReadOnlyMap(int fd, std::size_t length, bool sparse) {
    if (length == 0) return;
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | (sparse ? 0 : MAP_POPULATE), fd, 0);
    if (p != MAP_FAILED) {
        if (sparse) ::madvise(p, length, MADV_RANDOM);
        mapped_ = p;
        data_ = static_cast<const char*>(p);
        size_ = length;
        return;
    }
    // Not mappable (a pipe, an odd file system): read what is there.
    copy_.resize(length);
    // A short read shrinks the view to the bytes actually read.
    copy_.resize(readFullAt(fd, copy_.data(), length, 0));
    data_ = copy_.data();
    size_ = copy_.size();
}

ReadOnlyMap::~ReadOnlyMap() {
    if (mapped_) ::munmap(mapped_, size_);
}
