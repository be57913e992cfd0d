// tvstore: moves an installation's campaign records into the shared store
// and back, with the store's address in tervio.conf (line 16) or
// TERVIO_STORE; tervio.conf is found as by the other programs.
//   tvstore import   kampane.dat -> the store (its records are replaced)
//   tvstore export   the store -> kampane.dat (replaced at once)
//   tvstore admin [ADDRESS]   this host becomes the administration of the
//                    store (common/host_role.h), ADDRESS (its pages, for
//                    the delivery hosts to show) recorded when given
// Lists and hit logs stay files; a round trip gives the same bytes. The
// configuration form's store switch moves the records with the same code
// (common/store_move.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/command_line.h"
#include "common/data_directory.h"
#include "common/host_role.h"
#include "common/kampan.h"
#include "common/settings.h"
#include "common/shared_lists.h"
#include "common/store_move.h"

namespace {

const ProgramOption OPTIONS[] = {
    {"--force", "", "import: also an empty kampane.dat (which empties the store)."},
    {"--as-root", "", "Run as root also on a data directory that another user owns."},
};

const ProgramUsage USAGE{
    .program = "tvstore",
    .synopsis = "import|export|admin [ADDRESS]",
    .about = "Moves the campaign records between the data directory and the shared store and prints how many "
             "moved, or names this host the store's administration:\n"
             "  import   kampane.dat into the store (the store's records are replaced)\n"
             "  export   the store's records into kampane.dat (replaced at once)\n"
             "  admin    this host administers the store (ADDRESS: its pages, shown by the other hosts)\n",
    .options = OPTIONS,
    .words = 1,
    .optionalWords = 1,
};

int fail(const Status& s) {
    std::fprintf(stderr, "tvstore: %s %s\n", s.message().c_str(), s.detail().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line(argc, argv, USAGE);
    if (line.done()) return line.exitCode();
    const std::string command = line.words().front();
    const bool admin = command == "admin";
    if (!admin && command != "import" && command != "export")
        return line.refuse("not import, export or admin: " + command);
    if (!admin && line.words().size() > 1) return line.refuse("unexpected " + line.words()[1]);
    if (line.has("--force") && command != "import") return line.refuse("--force goes with import");
    if (!tvReadConf2()) {
        const int error = errno;
        std::fprintf(stderr, "tvstore: cannot read the configuration %s: %s\n", confPath().c_str(),
                     std::strerror(error));
        return 1;
    }
    const std::string address = storeAddress();
    if (address.empty()) {
        std::fprintf(stderr, "tvstore: no store configured (line 16 of %s, or TERVIO_STORE)\n", confPath().c_str());
        return 1;
    }
    if (!line.has("--as-root"))
        if (Status s = notRootOnOthersData(tvIniPathData); !s.ok()) return fail(s);
    if (command == "import" && !line.has("--force")) {
        // A new host's kampane.dat is empty: importing it would empty the store.
        struct stat st{};
        if (::stat(kampanPath().c_str(), &st) == 0 && st.st_size == 0)
            return fail(Status::Error("The campaign file holds no records; importing it would empty the store "
                                      "(give --force to do that):",
                                      kampanPath()));
    }
    RedisCampaignStore store;
    store.use(address);
    if (admin) {
        Administration role;
        Status s = claimAdministration(store.connection(), tvIniPathData, true,
                                       line.words().size() > 1 ? line.words()[1] : "", role);
        if (s.ok()) s = publishRobots(store.connection(), tvIniPathData);
        if (!s.ok()) {
            std::fprintf(stderr, "tvstore: %s %s\n", s.message().c_str(), s.detail().c_str());
            return 1;
        }
        std::printf("administration: this host%s%s\n", role.address.empty() ? "" : ", ", role.address.c_str());
        return 0;
    }
    long records = 0;
    Status s = command == "import" ? importRecords(store, records) : exportRecords(store, records);
    if (!s.ok()) return fail(s);
    std::printf("%ld\n", records);
    return 0;
}
