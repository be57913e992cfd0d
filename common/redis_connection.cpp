/*
 * Wraps one hiredis context for one address. use() switches address and drops any old connection,
 * and connect() opens lazily and selects the db. command() sends argv-style requests and drops the
 * context when no reply comes. script() runs Lua by digest, using a per-connection cache of loaded
 * digests that is cleared with the context.
 */
#include "common/redis_connection.h"

#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "common/campaign_store.h"

void ReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }

bool parseStoreAddress(std::string_view text, StoreAddress& out) {
    out = StoreAddress{};
    if (text.starts_with("unix:")) {
        out.unixSocket = true;
        out.path = std::string(text.substr(5));
        return !out.path.empty();
    }
    if (!text.starts_with("redis://")) return false;
    text.remove_prefix(8);
    std::size_t slash = text.find('/');
    std::string_view hostPort = text.substr(0, slash);
    if (slash != std::string_view::npos) {
        std::string db(text.substr(slash + 1));
        if (!db.empty()) {
            char* end = nullptr;
            long n = std::strtol(db.c_str(), &end, 10);
            // The db must be a whole number from 0 to 15, so "/x" or "/16" rejects the address,
            // while an empty part after the slash keeps db 0.
            if (*end || n < 0 || n > 15) return false;
            out.db = static_cast<int>(n);
        }
    }
    // Splits on the last colon. A port that is empty, not numeric or outside 1 to 65535 rejects
    // the address.
    std::size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
        std::string port(hostPort.substr(colon + 1));
        char* end = nullptr;
        long n = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end || n <= 0 || n > 65535) return false;
        out.port = static_cast<int>(n);
        hostPort = hostPort.substr(0, colon);
    }
    if (!hostPort.empty()) out.host = std::string(hostPort);
    return true;
}

RedisConnection::~RedisConnection() { drop(); }

void RedisConnection::use(const std::string& address) {
    // The same address keeps both the connection and its cached digests.
    if (address == address_) return;
    drop();
    address_ = address;
}

void RedisConnection::drop() {
    if (ctx_) redisFree(ctx_);
    ctx_ = nullptr;
    // Digests were loaded on the server just left, so they go with the context.
    digests_.clear();
}

Status RedisConnection::connect() {
    if (ctx_) return Status::OK();
    // A server that went away while connected must give a failed write,
    // not end the process (a persistent worker keeps its connection).
    ::signal(SIGPIPE, SIG_IGN);
    StoreAddress a;
    if (!parseStoreAddress(address_, a)) return Status::Error(STORE_UNREACHABLE, "bad address " + address_);
    // One second, both for connecting and, through redisSetTimeout, for each later reply.
    const timeval limit{1, 0};
    ctx_ = a.unixSocket ? redisConnectUnixWithTimeout(a.path.c_str(), limit)
                        : redisConnectWithTimeout(a.host.c_str(), a.port, limit);
    if (!ctx_ || ctx_->err) {
        std::string why = ctx_ ? ctx_->errstr : "no memory";
        drop();
        return Status::Error(STORE_UNREACHABLE, address_ + " " + why);
    }
    redisSetTimeout(ctx_, limit);
    if (a.db != 0) {
        Reply r;
        std::string db = std::to_string(a.db);
        // command() calls connect() again, which returns at once because ctx_ is already set.
        Status s = command({"SELECT", db}, r);
        if (!s.ok()) return s;
    }
    return Status::OK();
}

Status RedisConnection::command(const std::vector<std::string_view>& args, Reply& reply) {
    reply.reset();
    Status s = connect();
    if (!s.ok()) return s;
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (std::string_view a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    reply.reset(static_cast<redisReply*>(
        redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data())));
    // A null reply means an I/O or protocol failure. The context is dropped so that the next call
    // reconnects.
    if (!reply) {
        std::string why = ctx_->errstr;
        drop();
        return Status::Error(STORE_UNREACHABLE, address_ + " " + why);
    }
    if (reply->type == REDIS_REPLY_ERROR) return Status::Error("Shared store refused:", reply->str);
    return Status::OK();
}

Status RedisConnection::script(const std::string& source, const std::vector<std::string_view>& keys,
                               const std::vector<std::string_view>& args, Reply& reply) {
    Status s = connect();
    if (!s.ok()) return s;
    std::string digest;
    // A source not found in the cache is sent with SCRIPT LOAD, and the digest the server returns
    // is stored.
    for (const auto& [src, sha] : digests_)
        if (src == source) digest = sha;
    if (digest.empty()) {
        s = command({"SCRIPT", "LOAD", source}, reply);
        if (!s.ok()) return s;
        digest.assign(reply->str, reply->len);
        digests_.emplace_back(source, digest);
    }
    const std::string count = std::to_string(keys.size());
    std::vector<std::string_view> argv{"EVALSHA", digest, count};
    argv.insert(argv.end(), keys.begin(), keys.end());
    argv.insert(argv.end(), args.begin(), args.end());
    s = command(argv, reply);
    // Retries once with EVAL, putting the whole source in place of the digest; the keys and
    // arguments stay where they were.
    if (!s.ok() && reply && std::strncmp(reply->str, "NOSCRIPT", 8) == 0) {
        // The server lost its scripts (a restart or SCRIPT FLUSH).
        argv[0] = "EVAL";
        argv[1] = source;
        s = command(argv, reply);
    }
    return s;
}
