#include "common/shared_lists.h"

#include <hiredis/hiredis.h>

#include "common/redis_store.h"

namespace {

// KEYS[1] tervio:robots; ARGV[1] the list. 1 when it was written.
const std::string PUBLISH_SCRIPT = R"(
local stamp = redis.sha1hex(ARGV[1])
if redis.call('HGET', KEYS[1], 'stamp') == stamp then return 0 end
redis.call('HSET', KEYS[1], 'list', ARGV[1], 'stamp', stamp)
return 1
)";

// The list as last read from the store and its stamp ("" for the default
// list of a store that holds none).
struct KeptList {
    std::string stamp;
    RobotList list{DEFAULT_ROBOTS};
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
    Reply r;
    if (!redis->command({"HGET", redis_keys::ROBOTS, "stamp"}, r).ok()) return &kept.list;
    const std::string stamp = r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
    if (stamp == kept.stamp) return &kept.list;
    if (stamp.empty()) {
        kept = KeptList{};
        return &kept.list;
    }
    if (!redis->command({"HMGET", redis_keys::ROBOTS, "stamp", "list"}, r).ok() || r->type != REDIS_REPLY_ARRAY ||
        r->elements != 2 || r->element[0]->type != REDIS_REPLY_STRING || r->element[1]->type != REDIS_REPLY_STRING)
        return &kept.list;
    kept.stamp.assign(r->element[0]->str, r->element[0]->len);
    kept.list = RobotList(std::string_view(r->element[1]->str, r->element[1]->len));
    return &kept.list;
}
