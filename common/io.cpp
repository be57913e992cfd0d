/*
 * Wraps pread, pwrite and write in one loop that retries on EINTR and goes on after short
 * transfers. Each wrapper reports how many bytes got through.
 */
#include "common/io.h"

#include <unistd.h>

#include <cerrno>

namespace {

template <typename Call>
std::size_t whole(Call call, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = call(done);
        // The call was interrupted before moving any byte, so the same transfer is tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero (end of file on a read) or a real error stops the loop with the count so far.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t readFullAt(int fd, void* buffer, std::size_t size, off_t offset) {
    char* p = static_cast<char*>(buffer);
    return whole([&](std::size_t done) {
        return ::pread(fd, p + done, size - done, offset + static_cast<off_t>(done));
    }, size);
}

std::size_t writeFullAt(int fd, const void* buffer, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(buffer);
    return whole([&](std::size_t done) {
        return ::pwrite(fd, p + done, size - done, offset + static_cast<off_t>(done));
    }, size);
}

bool writeFull(int fd, std::string_view bytes) {
    return whole([&](std::size_t done) {
        return ::write(fd, bytes.data() + done, bytes.size() - done);
    }, bytes.size()) == bytes.size();
}
