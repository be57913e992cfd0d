// Where a FastCGI worker listens (--listen) and whose it is (--user, --group,
// --mode): the socket is made as the starting user, handed to the owner
// given, and the worker serves as that user, never as root.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

struct ListenAddress {
    bool local = false;  // a Unix socket; else TCP
    std::string where;   // the socket's path, or "host:port" / ":port"
};

// "unix:/path", "host:port" or ":port" (port 1 to 65535); nullopt for
// anything else.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

struct SocketOwner {
    std::optional<uid_t> user;
    std::optional<gid_t> group;  // --group, else the user's own group
    std::optional<mode_t> mode;
    std::string userName;        // for the supplementary groups; empty: none
};

// The owner named by --user, --group (names or numbers) and --mode (octal,
// up to 0777); the failure names the option and its value.
Status socketOwner(std::string_view user, std::string_view group, std::string_view mode, SocketOwner& out);

// Gives the socket at `path` to the owner and its mode.
Status ownSocket(const std::string& path, const SocketOwner& owner);

// Becomes the owner's user and group (and the user's groups) for good; the
// process keeps no way back to root.
Status becomeOwner(const SocketOwner& owner);
