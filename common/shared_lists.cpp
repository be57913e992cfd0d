#include "common/shared_lists.h"

#include <hiredis/hiredis.h>

#include <chrono>

#include "common/redis_store.h"

namespace {

// KEYS[1] tervio:robots; ARGV[1] the list. 1 when it was written.
const std::string PUBLISH_SCRIPT = R"(
local stamp = redis.sha1hex(ARGV[1])
if redis.call('HGET', KEYS[1], 'stamp') == stamp then return 0 end
redis.call('HSET', KEYS[1], 'list', ARGV[1], 'stamp', stamp)
return 1
)";

// A worker asks for the stamp at most this often: asking at every display
// costs a round trip to the store, as much as a quarter of the displays a
// worker answers; an edit of the list reaches every worker within this time.
constexpr std::chrono::milliseconds STAMP_INTERVAL{1000};

// The list as last read from the store and its stamp ("" for the default
// list of a store that holds none), and when the stamp was last asked for.
struct KeptList {
    std::string stamp;
    RobotList list{DEFAULT_ROBOTS};
    std::chrono::steady_clock::time_point asked;
    bool everAsked = false;
};

}  // namespace

Status publishRobots(RedisConnection& redis, const std::string& dataDir) {
    std::string text;
    if (!readRobotsFile(dataDir, text)) text.clear();
    Reply r;
    return redis.script(PUBLISH_SCRIPT, {redis_keys::ROBOTS}, {text}, r);
}

const RobotList* sharedRobotList() {
    RedisConnection* redis = sharedStoreConnection();
    if (!redis) return nullptr;
    static KeptList kept;
    const auto now = std::chrono::steady_clock::now();
    if (kept.everAsked && now - kept.asked < STAMP_INTERVAL) return &kept.list;
    // Also after a failure: a store that is away is not asked again for
    // every display (the display's own count says it is away).
    kept.asked = now;
    kept.everAsked = true;
    Reply r;
    if (!redis->command({"HGET", redis_keys::ROBOTS, "stamp"}, r).ok()) return &kept.list;
    const std::string stamp = r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
    if (stamp == kept.stamp) return &kept.list;
    if (stamp.empty()) {
        kept.stamp.clear();
        kept.list = RobotList(DEFAULT_ROBOTS);
        return &kept.list;
    }
    if (!redis->command({"HMGET", redis_keys::ROBOTS, "stamp", "list"}, r).ok() || r->type != REDIS_REPLY_ARRAY ||
        r->elements != 2 || r->element[0]->type != REDIS_REPLY_STRING || r->element[1]->type != REDIS_REPLY_STRING)
        return &kept.list;
    kept.stamp.assign(r->element[0]->str, r->element[0]->len);
    kept.list = RobotList(std::string_view(r->element[1]->str, r->element[1]->len));
    return &kept.list;
}
