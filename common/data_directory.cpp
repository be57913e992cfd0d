/*
 * Checks the data directory for programs and tools and returns a Status whose error names the path
 * and the reason. An empty path stands for "./". dataDirectoryWritable needs the directory to
 * exist, to be a directory and to allow making files in it. notRootOnOthersData refuses an
 * effective root on a directory that another user owns, and names that owner.
 */
#include "common/data_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string ownerName(uid_t uid) {
    char buffer[4096];
    passwd entry{}, *found = nullptr;
    // Gives the account name when the password database has one for uid, else the number itself,
    // such as "1001".
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.pw_name;
    return std::to_string(uid);
}

std::string orWorkingDirectory(const std::string& dir) { return dir.empty() ? "./" : dir; }

}  // namespace

Status dataDirectoryWritable(const std::string& given) {
    const std::string dir = orWorkingDirectory(given);
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return Status::Error(std::string("Data directory not found (") + std::strerror(errno) + "):", dir);
    if (!S_ISDIR(st.st_mode)) return Status::Error("Data directory is not a directory:", dir);
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return Status::Error(std::string("Data directory not writable (") + std::strerror(errno) + "):", dir);
    return Status::OK();
}

Status notRootOnOthersData(const std::string& given) {
    if (::geteuid() != 0) return Status::OK();
    const std::string dir = orWorkingDirectory(given);
    struct stat st{};
    // A directory that cannot be stat'ed passes here, since this check judges only ownership.
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return Status::OK();
    const std::string owner = ownerName(st.st_uid);
    return Status::Error("Refusing to run as root on a data directory owned by " + owner + " (files made now would be root's "
                         "and stop " + owner + "'s programs); run it as " + owner + " (runuser -u " + owner +
                         " -- ...) or give --as-root:",
                         dir);
}
