/*
 * Keeps random hex secrets in files made at most once: randomHex takes bytes from getrandom and
 * lowerHex spells them, while secretFile writes a new value under a temporary name and links it
 * into place, so two racing requests both end with the winner's text.
 */
#include "common/secret_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/io.h"
#include "common/stdio_file.h"

namespace {

std::string firstLine(const std::string& path) {
    FilePtr f = openFile(path, "r");
    std::string line;
    if (!f || !readLine(f.get(), line)) return "";
    return line;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        // getrandom may return fewer bytes than asked, so it loops; EINTR retries, other failures
        // give empty, and asking for zero bytes also gives empty.
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    return lowerHex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::string lowerHex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string secretFile(const std::string& path, std::size_t bytes, bool create) {
    std::string text = firstLine(path);
    // An empty first line counts as no secret.
    if (!text.empty() || !create) return text;
    text = randomHex(bytes);
    if (text.empty()) return "";
    // Written whole under a name of its own, then linked to its place: the
    // link fails when another request made the file first, and that one wins.
    const std::string temp = path + ".new." + randomHex(6);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    const std::string line = text + "\n";
    const bool written = writeFull(fd, line) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    // When the link fails, the file another request linked is read instead; empty if that read
    // fails too.
    return linked ? text : firstLine(path);
}
