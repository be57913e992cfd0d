/*
 * Decides which host is the administration by comparing the identity in this host's host.id with
 * the one recorded under tervio:admin. claimAdministration creates the identity file when needed
 * and runs a Lua script that checks and sets the record in one step inside the store.
 * readAdministration only reads and never creates the file, so a host without host.id is delivery
 * once any host is recorded. configuredRole counts a host with no shared store as the
 * administration, and mustBeAdministration and administrationOnly turn the role into a refusal.
 */
#include "common/host_role.h"

#include <hiredis/hiredis.h>

#include "common/redis_store.h"
#include "common/secret_file.h"

namespace {

// Size of the identity that secretFile creates for this host.
constexpr std::size_t HOST_ID_BYTES = 16;

// KEYS[1] tervio:admin; ARGV: identity, "1" to take over, address.
// Answers {1 when the identity is the administration afterwards, its address}.
const std::string CLAIM_SCRIPT = R"(
local id = redis.call('HGET', KEYS[1], 'id')
if id and id ~= ARGV[1] and ARGV[2] ~= '1' then
  return {0, redis.call('HGET', KEYS[1], 'address') or ''}
end
if id ~= ARGV[1] then
  redis.call('DEL', KEYS[1])
  redis.call('HSET', KEYS[1], 'id', ARGV[1], 'address', ARGV[3])
elseif ARGV[3] ~= '' then
  redis.call('HSET', KEYS[1], 'address', ARGV[3])
end
return {1, redis.call('HGET', KEYS[1], 'address') or ''}
)";

// KEYS[1] tervio:admin; ARGV: identity, address. Only the administration
// writes its address.
const std::string NOTE_SCRIPT = R"(
if redis.call('HGET', KEYS[1], 'id') ~= ARGV[1] then return 0 end
redis.call('HSET', KEYS[1], 'address', ARGV[2])
return 1
)";

// Each caller handles an empty identity in its own way: reading counts it as not this host, noting
// does nothing, and claiming reports it as a failure to create the file.
std::string hostId(const std::string& dataDir, bool create) {
    return secretFile(dataDir + HOST_ID_FILE, HOST_ID_BYTES, create);
}

// Anything but a string reply, including the nil that HMGET gives for a missing field, becomes
// empty text. A missing record therefore reads as an empty identity.
std::string text(const redisReply* r) {
    return r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
}

}  // namespace

Status readAdministration(RedisConnection& redis, const std::string& dataDir, Administration& out) {
    out = {};
    Reply r;
    Status s = redis.command({"HMGET", redis_keys::ADMIN, "id", "address"}, r);
    if (!s.ok()) return s;
    // HMGET with two fields answers two elements; any other shape is taken as a refusal.
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2) return Status::Error("Shared store refused:", "HMGET");
    const std::string recorded = text(r->element[0]);
    out.address = text(r->element[1]);
    // No identity is recorded, so the role stays unrecorded from the reset of out.
    if (recorded.empty()) return Status::OK();
    const std::string mine = hostId(dataDir, false);
    // An empty own identity never matches, so a host without host.id is delivery whenever some
    // host is recorded.
    out.role = !mine.empty() && mine == recorded ? HostRole::administration : HostRole::delivery;
    return Status::OK();
}

Status claimAdministration(RedisConnection& redis, const std::string& dataDir, bool takeOver,
                           std::string_view address, Administration& out) {
    out = {};
    const std::string mine = hostId(dataDir, true);
    if (mine.empty()) return Status::Error("Unsuccessful attempt to create a file", dataDir + HOST_ID_FILE);
    Reply r;
    // takeOver goes to the script as "1" or "0". The script replaces another host's record only on
    // "1", and the check and the write happen as one step in the store.
    Status s = redis.script(CLAIM_SCRIPT, {redis_keys::ADMIN}, {mine, takeOver ? "1" : "0", address}, r);
    if (!s.ok()) return s;
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2) return Status::Error("Shared store refused:", "claim");
    // The first element is 1 when this identity holds the record afterwards. For example, {0,
    // address} comes back when another host holds it and takeOver was false.
    out.role = r->element[0]->integer == 1 ? HostRole::administration : HostRole::delivery;
    out.address = text(r->element[1]);
    return Status::OK();
}

Status noteAdministrationAddress(RedisConnection& redis, const std::string& dataDir, std::string_view address) {
    const std::string mine = hostId(dataDir, false);
    // A host without host.id cannot be the administration, so there is nothing to note and no
    // error.
    if (mine.empty()) return Status::OK();
    Reply r;
    // The script answers 0 when another host holds the record, and that is not turned into an
    // error; only a failed command is.
    return redis.script(NOTE_SCRIPT, {redis_keys::ADMIN}, {mine, address}, r);
}

Status configuredRole(const std::string& dataDir, Administration& out) {
    RedisConnection* store = sharedStoreConnection();
    if (store) return readAdministration(*store, dataDir, out);
    // Without a shared store the host's files are its own, so it is the administration with no
    // address.
    out = {HostRole::administration, ""};
    return Status::OK();
}

Status mustBeAdministration(RedisConnection& redis, const std::string& dataDir) {
    Administration admin;
    Status s = readAdministration(redis, dataDir, admin);
    return s.ok() ? administrationOnly(admin) : s;
}

Status administrationOnly(const Administration& admin) {
    if (admin.role == HostRole::delivery)
        return Status::Error("This host delivers banners only; the administration is",
                             admin.address.empty() ? " another host" : " at " + admin.address);
    if (admin.role == HostRole::unrecorded)
        return Status::Error("The shared store names no administration host:",
                             " run tvstore admin in its instance directory");
    return Status::OK();
}
