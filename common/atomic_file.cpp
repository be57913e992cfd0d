#include "common/atomic_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

namespace {

std::string directoryOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp's six random characters after the prefix, nothing more.
bool isTempOf(const std::string& name, const std::string& prefix) {
    constexpr std::size_t RANDOM = 6;
    return name.size() == prefix.size() + RANDOM && name.starts_with(prefix) &&
           name.find_first_of("./", prefix.size()) == std::string::npos;
}

// A rewrite killed before its rename (kill -9, a power cut) leaves its
// temporary file behind; the next rewrite of the same target removes those
// that are older than any rewrite can take, and those of the former kind
// that did not name their target.
void removeStaleTemps(const std::string& directory, const std::string& prefix) {
    const std::string dirPath = directory.empty() ? "." : directory;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dirPath.c_str()), ::closedir);
    if (!dir) return;
    const std::time_t limit = std::time(nullptr) - ATOMIC_TEMP_MAX_AGE_SECONDS;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (!isTempOf(name, prefix) && !isTempOf(name, ATOMIC_TEMP_MARK)) continue;
        const std::string path = directory + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < limit)
            ::unlink(path.c_str());
    }
}

}  // namespace

std::string atomicTempPrefix(const std::string& target) {
    return ATOMIC_TEMP_MARK + baseNameOf(target) + ".";
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    const std::string directory = directoryOf(target_);
    const std::string prefix = atomicTempPrefix(target_);
    removeStaleTemps(directory, prefix);
    std::string name = directory + prefix + "XXXXXX";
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
}

AtomicFile::~AtomicFile() {
    if (file_) std::fclose(file_);
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

bool AtomicFile::commit() {
    if (!file_) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && ::fsync(::fileno(file_)) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) == 0) {
        committed_ = true;
        return true;
    }
    ::unlink(temp_.c_str());
    return false;
}
