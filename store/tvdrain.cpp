// tvdrain: moves the visit lines waiting in the shared store into the hit
// logs of the data directory (for cron on the administration host; every
// administration page does the same first). tervio.conf is found as by the
// other programs (TERVIO_CONF, else the working directory's or the build's
// default). Prints how many lines moved; on a host that only delivers
// banners, none.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/command_line.h"
#include "common/data_directory.h"
#include "common/host_role.h"
#include "common/redis_drain.h"
#include "common/redis_store.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/shared_lists.h"

namespace {

const ProgramOption OPTIONS[] = {
    {"--as-root", "", "Run as root also on a data directory that another user owns."},
};

const ProgramUsage USAGE{
    .program = "tvdrain",
    .about = "Moves the visit lines waiting in the shared store into the hit logs of the data directory and "
             "prints how many moved. Run it from cron or a timer on the administration host, as the web "
             "server's user.\n",
    .options = OPTIONS,
};

int fail(const Status& s) {
    std::fprintf(stderr, "tvdrain: %s %s\n", s.message().c_str(), s.detail().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line(argc, argv, USAGE);
    if (line.done()) return line.exitCode();
    if (!tvReadConf2()) {
        const int error = errno;
        std::fprintf(stderr, "tvdrain: cannot read the configuration %s: %s\n", confPath().c_str(),
                     std::strerror(error));
        return 1;
    }
    if (!line.has("--as-root"))
        if (Status s = notRootOnOthersData(tvIniPathData); !s.ok()) return fail(s);
    if (Status s = dataDirectoryWritable(tvIniPathData); !s.ok()) return fail(s);
    // The drain belongs to the administration host: on a host that only
    // delivers banners the timer or cron line (installed on every host)
    // moves nothing and succeeds.
    if (Administration admin; configuredRole(tvIniPathData, admin).ok() && admin.role == HostRole::delivery) {
        if (::isatty(STDERR_FILENO)) {
            const Status elsewhere = administrationOnly(admin);
            std::fprintf(stderr, "tvdrain: %s%s: nothing to drain here\n", elsewhere.message().c_str(),
                         elsewhere.detail().c_str());
        }
        std::printf("0\n");
        return 0;
    }
    long moved = 0;
    Status s = drainVisitLines(&moved);
    // The administration's robot list reaches the store at least as often.
    if (RedisConnection* store = s.ok() ? sharedStoreConnection() : nullptr) s = publishRobots(*store, tvIniPathData);
    if (!s.ok()) {
        tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());  // on stderr too
        return 1;
    }
    std::printf("%ld\n", moved);
    return 0;
}
