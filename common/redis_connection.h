// One connection to the shared store (Redis), opened on first use and
// dropped after a failure so the next request connects anew. Addresses:
// "redis://host:port/db" (port 6379 and db 0 when left out) or
// "unix:/path/to/socket". A server that does not answer within a second
// counts as unreachable.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

struct redisContext;
struct redisReply;

struct ReplyFree {
    void operator()(redisReply* r) const;
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

class RedisConnection {
public:
    RedisConnection() = default;
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Connects to `address` unless already connected to it.
    void use(const std::string& address);
    const std::string& address() const { return address_; }

    // Sends one command (binary-safe arguments). An error reply comes back
    // as an Error with its text; no answer at all as STORE_UNREACHABLE.
    Status command(const std::vector<std::string_view>& args, Reply& reply);
    // A script by its digest, loaded once when the server lacks it.
    Status script(const std::string& source, const std::vector<std::string_view>& keys,
                  const std::vector<std::string_view>& args, Reply& reply);

private:
    Status connect();
    void drop();

    std::string address_;
    redisContext* ctx_ = nullptr;
    std::vector<std::pair<std::string, std::string>> digests_;  // script source, its SHA-1
};

// Parses a store address; false when it has neither form.
struct StoreAddress {
    bool unixSocket = false;
    std::string host = "127.0.0.1";
    int port = 6379;
    int db = 0;
    std::string path;
};
bool parseStoreAddress(std::string_view text, StoreAddress& out);
