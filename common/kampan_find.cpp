/*
 * Reads and writes campaign records in kampane.dat by position, with pread and pwrite at index
 * times KAMPAN_SIZE. findKampan maps the whole records read-only through ReadOnlyMap and compares
 * only each name field. It returns the index that readKampanAt, writeKampanAt and writeCountsAt
 * then use. writeCountsAt rewrites only the counter bytes and, when that fails, writes the old
 * counters back.
 */
#include "common/kampan_find.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ReadOnlyMap::ReadOnlyMap(int fd, std::size_t length, bool sparse) {
    // A zero length maps nothing and leaves the view empty.
    if (length == 0) return;
    // MAP_POPULATE reads every page in at once. The sparse case instead advises random access,
    // which discourages read-ahead.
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
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, copy_.data() + done, length - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The copy is cut to what was actually read, so a short read gives a shorter view rather than
    // zeros.
    copy_.resize(done);
    data_ = copy_.data();
    size_ = done;
}

ReadOnlyMap::~ReadOnlyMap() {
    // Only a mapping needs releasing; the fallback copy frees itself.
    if (mapped_) ::munmap(mapped_, size_);
}

long findKampan(int fd, const char* name) {
    std::size_t len = std::strlen(name);
    // The stored name keeps at most KAMPAN_NAZEV - 1 characters.
    if (len == 0 || len >= KAMPAN_NAZEV) return -1;
    struct stat st{};
    // A file that fstat cannot describe, or one shorter than one record, has nothing to find.
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(KAMPAN_SIZE)) return -1;
    std::size_t count = static_cast<std::size_t>(st.st_size) / KAMPAN_SIZE;
    ReadOnlyMap map(fd, count * KAMPAN_SIZE, true);
    std::string_view bytes = map.view();
    // The count is taken again from the view, which may be shorter than asked when the file could
    // only be read.
    count = bytes.size() / KAMPAN_SIZE;
    constexpr std::size_t at = offsetof(Kampan, nazev);
    for (std::size_t i = 0; i < count; ++i) {
        const char* field = bytes.data() + i * KAMPAN_SIZE + at;
        // A field without a terminator ends at its last byte.
        if (field[0] == name[0] && std::memcmp(field, name, len) == 0 &&
            (len == KAMPAN_NAZEV - 1 || field[len] == '\0'))
            return static_cast<long>(i);
    }
    return -1;
}

namespace {

template <typename Io, typename Buffer>
bool whole(Io io, int fd, Buffer* p, long index) {
    std::size_t done = 0;
    // Record i starts at byte i*9132; for example, index 2 starts at 18264.
    off_t base = static_cast<off_t>(index) * static_cast<off_t>(KAMPAN_SIZE);
    while (done < KAMPAN_SIZE) {
        ssize_t n = io(fd, p + done, KAMPAN_SIZE - done, base + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error before the whole record has moved fails the transfer. Part of a
        // write may already be in the file.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool readKampanAt(int fd, long index, Kampan& k) {
    // A negative index, which findKampan returns for no match, is refused before any I/O.
    return index >= 0 && whole(::pread, fd, reinterpret_cast<char*>(&k), index);
}

bool writeKampanAt(int fd, long index, const Kampan& k) {
    return index >= 0 && whole(::pwrite, fd, reinterpret_cast<const char*>(&k), index);
}

namespace {

// The counters are bytes 136 to 155, 20 bytes in all: CelkemZobr, CelkemKlik, PosledniZobr, MaxDen
// and DnesZobr.
constexpr std::size_t COUNTS_FROM = offsetof(Kampan, CelkemZobr);
constexpr std::size_t COUNTS_END = offsetof(Kampan, DnesZobr) + sizeof(uint32_t);

bool putBytes(int fd, long index, const Kampan& k) {
    const char* p = reinterpret_cast<const char*>(&k) + COUNTS_FROM;
    off_t at = static_cast<off_t>(index) * static_cast<off_t>(KAMPAN_SIZE) + static_cast<off_t>(COUNTS_FROM);
    std::size_t done = 0;
    while (done < COUNTS_END - COUNTS_FROM) {
        ssize_t n = ::pwrite(fd, p + done, COUNTS_END - COUNTS_FROM - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool writeCountsAt(int fd, long index, const Kampan& k, const Kampan& old) {
    if (index < 0) return false;
    if (putBytes(fd, index, k)) return true;
    // The restoring write's own result does not change the answer, which is false either way.
    putBytes(fd, index, old);  // a part that was written goes back
    return false;
}
