// tvstore: moves an installation's campaign records into the shared store
// and back. Run in the instance directory, with the store's address in
// tervio.conf (line 16) or TERVIO_STORE.
//   tvstore import   kampane.dat -> the store (its records are replaced)
//   tvstore export   the store -> kampane.dat (replaced at once)
// Lists and hit logs stay files; a round trip gives the same bytes. The
// configuration form's store switch moves the records with the same code
// (common/store_move.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/settings.h"
#include "common/store_move.h"

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "import") != 0 && std::strcmp(argv[1], "export") != 0)) {
        std::fprintf(stderr, "usage: tvstore import|export\n");
        return 2;
    }
    if (!tvReadConf2()) {
        std::fprintf(stderr, "tvstore: not found: %s\n", CONF_FILE);
        return 1;
    }
    const std::string address = storeAddress();
    if (address.empty()) {
        std::fprintf(stderr, "tvstore: no store configured (tervio.conf line 16 or TERVIO_STORE)\n");
        return 1;
    }
    RedisCampaignStore store;
    store.use(address);
    long records = 0;
    Status s = std::strcmp(argv[1], "import") == 0 ? importRecords(store, records) : exportRecords(store, records);
    if (!s.ok()) {
        std::fprintf(stderr, "tvstore: %s %s\n", s.message().c_str(), s.detail().c_str());
        return 1;
    }
    std::printf("%ld\n", records);
    return 0;
}
