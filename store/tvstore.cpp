// tvstore: moves an installation's campaign records into the shared store
// and back. Run in the instance directory, with the store's address in
// tervio.conf (line 16) or TERVIO_STORE.
//   tvstore import   kampane.dat -> the store (its records are replaced)
//   tvstore export   the store -> kampane.dat (replaced at once)
//   tvstore admin [ADDRESS]   this host becomes the administration of the
//                    store (common/host_role.h), ADDRESS (its pages, for
//                    the delivery hosts to show) recorded when given
// Lists and hit logs stay files; a round trip gives the same bytes. The
// configuration form's store switch moves the records with the same code
// (common/store_move.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/host_role.h"
#include "common/settings.h"
#include "common/shared_lists.h"
#include "common/store_move.h"

int main(int argc, char** argv) {
    const bool admin = argc >= 2 && argc <= 3 && std::strcmp(argv[1], "admin") == 0;
    if (!admin && (argc != 2 || (std::strcmp(argv[1], "import") != 0 && std::strcmp(argv[1], "export") != 0))) {
        std::fprintf(stderr, "usage: tvstore import|export|admin [ADDRESS]\n");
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
    if (admin) {
        Administration role;
        Status s = claimAdministration(store.connection(), tvIniPathData, true, argc == 3 ? argv[2] : "", role);
        if (s.ok()) s = publishRobots(store.connection(), tvIniPathData);
        if (!s.ok()) {
            std::fprintf(stderr, "tvstore: %s %s\n", s.message().c_str(), s.detail().c_str());
            return 1;
        }
        std::printf("administration: this host%s%s\n", role.address.empty() ? "" : ", ", role.address.c_str());
        return 0;
    }
    long records = 0;
    Status s = std::strcmp(argv[1], "import") == 0 ? importRecords(store, records) : exportRecords(store, records);
    if (!s.ok()) {
        std::fprintf(stderr, "tvstore: %s %s\n", s.message().c_str(), s.detail().c_str());
        return 1;
    }
    std::printf("%ld\n", records);
    return 0;
}
