// Which campaign store a request uses: the shared store when an address is
// configured, else the files.
#include <cstdlib>
#include <string>

#include "common/file_store.h"
#include "common/redis_store.h"
#include "common/settings.h"

namespace {

// The program's own environment as it started: a FastCGI worker serves each
// request with the request's parameters as its environment, so an address
// given to the worker itself (a container, spawn-fcgi, a test) is kept here.
const std::string startupStore = [] {
    const char* env = std::getenv("TERVIO_STORE");
    return std::string(env ? env : "");
}();

}  // namespace

std::string storeAddress() {
    const char* env = std::getenv("TERVIO_STORE");
    if (env && *env) return env;
    return startupStore.empty() ? std::string(tvIniStore) : startupStore;
}

namespace {
// One connection a process, whoever asks the store.
RedisCampaignStore& sharedStore() {
    static RedisCampaignStore shared;
    return shared;
}
}  // namespace

CampaignStore& campaignStore() {
    static FileCampaignStore files;
    const std::string address = storeAddress();
    if (address.empty()) return files;
    sharedStore().use(address);
    return sharedStore();
}

RedisConnection* sharedStoreConnection() {
    const std::string address = storeAddress();
    if (address.empty()) return nullptr;
    sharedStore().use(address);
    return &sharedStore().connection();
}
