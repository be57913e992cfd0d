// The lists that delivery needs, kept in the shared store so that every web
// host uses the administration's: today the robot list (tervio:robots, a
// hash: `list`, the text of the administration's roboti.dat, and `stamp`,
// the SHA-1 of that text). The administration puts it there whenever it
// differs from its file (each of its pages, tvdrain, tvstore import and
// admin); a host serving displays and clicks asks for the stamp (at most
// once a second in a long-lived worker) and reads the list again only when
// it changed. A store that holds no list yet (no administration has written
// one) means the default list, so a new web host counts no robot.
#pragma once

#include <string>

#include "common/redis_connection.h"
#include "common/robots.h"
#include "common/status.h"

namespace redis_keys {
constexpr const char* ROBOTS = "tervio:robots";
}  // namespace redis_keys

// Puts the robot list of dataDir (ending in "/") into the store when it
// differs from the one there; without roboti.dat the list is empty (every
// visitor counted, as with the files).
Status publishRobots(RedisConnection& redis, const std::string& dataDir);

// The robot list of the shared store in use; null when no store is in use.
// When the store cannot be asked, the list read last (or the default).
const RobotList* sharedRobotList();
