// Which campaign store a request uses: the shared store when an address is
// configured, else the files.
#include <cstdlib>

#include "common/file_store.h"
#include "common/redis_store.h"
#include "common/settings.h"

std::string storeAddress() {
    const char* env = std::getenv("TERVIO_STORE");
    return env && *env ? env : tvIniStore;
}

CampaignStore& campaignStore() {
    static FileCampaignStore files;
    static RedisCampaignStore shared;
    const std::string address = storeAddress();
    if (address.empty()) return files;
    shared.use(address);
    return shared;
}
