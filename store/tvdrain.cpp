// tvdrain: moves the visit lines waiting in the shared store into the hit
// logs of the data directory (for cron on the administration host; every
// administration page does the same first). Run in the instance directory.
#include <cstdio>

#include "common/redis_drain.h"
#include "common/redis_store.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/shared_lists.h"

int main() {
    if (!tvReadConf2()) {
        std::fprintf(stderr, "tvdrain: %s not found\n", CONF_FILE);
        return 1;
    }
    long moved = 0;
    Status s = drainVisitLines(&moved);
    // The administration's robot list reaches the store at least as often.
    if (RedisConnection* store = s.ok() ? sharedStoreConnection() : nullptr) s = publishRobots(*store, tvIniPathData);
    if (!s.ok()) {
        tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());
        std::fprintf(stderr, "tvdrain: %s %s\n", s.message().c_str(), s.detail().c_str());
        return 1;
    }
    std::printf("%ld\n", moved);
    return 0;
}
