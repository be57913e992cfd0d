/*
 * Turns the --listen, --user, --group and --mode texts into a listen address and a socket owner,
 * applies that owner to a Unix socket file, and then switches the process to that user and group.
 * socketOwner resolves names or numeric ids once. ownSocket runs chown and chmod as the starting
 * user, so it comes before becomeOwner, which gives up root for good.
 */
#include "common/listen_socket.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

template <typename Number>
bool wholeNumber(std::string_view text, Number& out, int base = 10) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // Both no error and the whole text consumed are required: "80x" stops at 'x' and is refused,
    // and a value past the Number range gives an error.
    return error == std::errc() && end == text.data() + text.size();
}

std::string errnoText(int error) { return std::strerror(error); }

// getpwnam_r/getgrnam_r want a buffer of a size they only suggest.
std::vector<char> lookupBuffer(int which) {
    long size = ::sysconf(which);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
    if (text.starts_with("unix:")) {
        text.remove_prefix(5);
        // A NUL inside the path would cut it short once passed to C calls, so such a path is
        // refused.
        if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
        return ListenAddress{true, std::string(text)};
    }
    // Splitting at the last colon lets the host keep its own colons: "[::1]:8080" gives port 8080,
    // and ":9000" an empty host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned port = 0;
    if (!wholeNumber(text.substr(colon + 1), port) || port == 0 || port > 65535) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    for (char c : host)
        if (c <= ' ' || c == '/' || c == '\x7f') return std::nullopt;
    return ListenAddress{false, std::string(text)};
}

Status socketOwner(std::string_view user, std::string_view group, std::string_view mode, SocketOwner& out) {
    out = SocketOwner{};
    if (!user.empty()) {
        std::vector<char> buffer = lookupBuffer(_SC_GETPW_R_SIZE_MAX);
        passwd entry{}, *found = nullptr;
        const std::string name(user);
        uid_t number = 0;
        const bool numeric = wholeNumber(user, number);
        int error = numeric ? ::getpwuid_r(number, &entry, buffer.data(), buffer.size(), &found)
                            : ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (found) {
            out.user = entry.pw_uid;
            out.group = entry.pw_gid;
            out.userName = entry.pw_name;
        } else if (numeric) {
            out.user = number;  // a user id without a name (a container's): no groups of its own
        } else {
            // An unknown name leaves found null with a zero return, so the error text is added
            // only when the lookup itself failed.
            return Status::Error("--user: no such user:", name + (error ? " (" + errnoText(error) + ")" : ""));
        }
    }
    if (!group.empty()) {
        std::vector<char> buffer = lookupBuffer(_SC_GETGR_R_SIZE_MAX);
        struct group entry{}, *found = nullptr;
        const std::string name(group);
        gid_t number = 0;
        int error = wholeNumber(group, number) ? ::getgrgid_r(number, &entry, buffer.data(), buffer.size(), &found)
                                               : ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (!found) return Status::Error("--group: no such group:", name + (error ? " (" + errnoText(error) + ")" : ""));
        out.group = entry.gr_gid;
    }
    if (!mode.empty()) {
        unsigned bits = 0;
        // Only base-8 digits are read: "0755" and "755" both give 0755, while "8" or "0o755" fail.
        if (!wholeNumber(mode, bits, 8) || bits > 0777) return Status::Error("--mode: not an octal mode up to 0777:", std::string(mode));
        out.mode = static_cast<mode_t>(bits);
    }
    return Status::OK();
}

Status ownSocket(const std::string& path, const SocketOwner& owner) {
    // An id of -1 tells chown to leave that side unchanged, so a lone --group keeps the file's
    // user.
    if ((owner.user || owner.group) &&
        ::chown(path.c_str(), owner.user.value_or(static_cast<uid_t>(-1)), owner.group.value_or(static_cast<gid_t>(-1))) != 0)
        return Status::Error("Cannot give the socket to its owner (" + errnoText(errno) + "):", path);
    if (owner.mode && ::chmod(path.c_str(), *owner.mode) != 0)
        return Status::Error("Cannot set the socket's mode (" + errnoText(errno) + "):", path);
    return Status::OK();
}

Status becomeOwner(const SocketOwner& owner) {
    if (!owner.user && !owner.group) return Status::OK();
    const gid_t gid = owner.group.value_or(::getegid());
    if (::geteuid() == 0) {  // the groups root was in are not kept
        // Without a user name the supplementary groups are emptied; with one they become that
        // user's groups plus gid.
        int error = owner.userName.empty() ? ::setgroups(0, nullptr) : ::initgroups(owner.userName.c_str(), gid);
        if (error != 0) return Status::Error("Cannot set the groups (" + errnoText(errno) + "):", owner.userName);
    }
    // The group is set before the user, since once setuid has left root, setgid would no longer be
    // allowed.
    if (owner.group && ::setgid(gid) != 0)
        return Status::Error("Cannot become the group (" + errnoText(errno) + "):", std::to_string(gid));
    if (owner.user && ::setuid(*owner.user) != 0)
        return Status::Error("Cannot become the user (" + errnoText(errno) + "):", owner.userName);
    // A setuid(0) that succeeds means root was still reachable, and that is reported as an error.
    if (owner.user && *owner.user != 0 && ::setuid(0) == 0)
        return Status::Error("Root could be taken back after becoming the user:", owner.userName);
    return Status::OK();
}
