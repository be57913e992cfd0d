// Which host of a shared store is the administration. It serves tervio, and
// its data directory is where the visit lines are drained (the hit logs the
// statistics read); every other host delivers only (tvbanner, tvklik).
//
// The store itself records the administration (tervio:admin: the identity
// kept in that host's data directory as host.id, and the address of its
// pages), rather than a role line in each host's tervio.conf: a setting can
// be forgotten on one web host or copied along with tervio.conf, and either
// mistake makes a second administration that drains lines away from the
// first; the record names one host, set by the act that makes a host the
// administration (moving the records in, tvstore import, the first save of
// a store address that no host has claimed, or tvstore admin to hand the
// role over). A new web host needs nothing but the store's address.
#pragma once

#include <string>
#include <string_view>

#include "common/redis_connection.h"
#include "common/status.h"

namespace redis_keys {
constexpr const char* ADMIN = "tervio:admin";
}  // namespace redis_keys

// This host's identity, in the data directory of the administration only.
constexpr const char* HOST_ID_FILE = "host.id";

enum class HostRole {
    administration,  // this host
    delivery,        // another host is the administration
    unrecorded,      // no host is recorded (a store from before the record)
};

struct Administration {
    HostRole role = HostRole::unrecorded;
    // Where the administration's pages are, as they were last opened there
    // by a logged-in user (or as tvstore admin was told); may be empty.
    std::string address;
};

// The role of the host whose data directory is dataDir (ending in "/").
Status readAdministration(RedisConnection& redis, const std::string& dataDir, Administration& out);

// Records that host as the administration: always with takeOver, else
// only when no host is recorded; a non-empty `address` is recorded as its
// address. `out` says who is the administration afterwards.
Status claimAdministration(RedisConnection& redis, const std::string& dataDir, bool takeOver,
                           std::string_view address, Administration& out);

// Keeps the recorded address up to date (a page of the administration).
Status noteAdministrationAddress(RedisConnection& redis, const std::string& dataDir, std::string_view address);

// An error naming the administration unless `admin` says this host is it.
Status administrationOnly(const Administration& admin);

// The role of the host whose data directory is dataDir in the shared store
// it is configured with (the administration when it uses no store: its
// files are its own).
Status configuredRole(const std::string& dataDir, Administration& out);

// Refuses unless that host is the administration: the drain, whose lines
// belong in the administration's hit logs only.
Status mustBeAdministration(RedisConnection& redis, const std::string& dataDir);
