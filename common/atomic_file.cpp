#include "common/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

// Temporary files still open when the process exits (a fatal error ends the
// request with exit(), which runs no destructors) are removed at exit.
// The set is never destroyed: exit runs the destructors of statics built
// after the handler was registered first, and the handler still needs it.
std::set<std::string>& pendingTemps() {
    static auto* temps = new std::set<std::string>;
    return *temps;
}

void removePendingTemps() {
    for (const std::string& t : pendingTemps()) ::unlink(t.c_str());
}

std::string directoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(removePendingTemps); });
    std::string name = directoryOf(target_) + ".tmp.XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return;
    ::fchmod(fd, 0644);
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        ::close(fd);
        ::unlink(name.c_str());
        return;
    }
    temp_ = name;
    pendingTemps().insert(temp_);
}

AtomicFile::~AtomicFile() {
    if (file_) std::fclose(file_);
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        pendingTemps().erase(temp_);
    }
}

bool AtomicFile::commit() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && ::fsync(::fileno(file_)) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) == 0) {
        committed_ = true;
        pendingTemps().erase(temp_);
        return true;
    }
    ::unlink(temp_.c_str());
    pendingTemps().erase(temp_);
    return false;
}
