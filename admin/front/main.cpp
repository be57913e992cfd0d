// Entry of the administration program: request state, settings, dispatch.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/data_directory.h"
#include "common/host_role.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

const ProgramOption OPTIONS[] = {
    {"--reset-daily", "",
     "Reset every campaign's displays of today to 0 (what \"Null Daily Display\" does), for cron; "
     "no page is written."},
    {"--as-root", "", "With --reset-daily: run as root also on a data directory that another user owns."},
};

// tervio --reset-daily: the daily reset without a browser. Silent when it
// succeeds; a failure goes to standard error and the event log.
int resetDailyCommand(const CommandLine& line) {
    if (!line.has("--reset-daily")) return line.refuse("--as-root goes with --reset-daily");
    if (!tvReadConf2()) {
        const int error = errno;
        std::fprintf(stderr, "tervio: cannot read the configuration %s: %s\n", confPath().c_str(),
                     std::strerror(error));
        return 1;
    }
    Status s = line.has("--as-root") ? Status::OK() : notRootOnOthersData(tvIniPathData);
    if (!s.ok()) {
        std::fprintf(stderr, "tervio: %s %s\n", s.message().c_str(), s.detail().c_str());
        return 1;
    }
    // With a shared store the day is reset once, by its administration host:
    // the same cron line on a delivery host does nothing (it would wipe the
    // displays other hosts have counted since midnight).
    Administration admin;
    s = configuredRole(tvIniPathData, admin);
    if (s.ok() && admin.role == HostRole::delivery) {
        if (::isatty(STDOUT_FILENO))
            std::printf("tervio: this host delivers banners only; the administration%s%s resets the day\n",
                        admin.address.empty() ? "" : " at ", admin.address.c_str());
        return 0;
    }
    if (s.ok()) s = administrationOnly(admin);
    if (s.ok()) s = resetDailyCounters();
    if (!s.ok()) {
        tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());  // on stderr too
        return 1;
    }
    return 0;
}

}  // namespace

const ProgramDescription PROGRAM{
    {
        .program = "tervio",
        .about = "The administration of the banner campaigns: a CGI program behind a web server (never a FastCGI "
                 "worker; behind nginx through fcgiwrap). Run from a shell, it takes the options below.\n",
        .options = OPTIONS,
    },
    resetDailyCommand,
};

// A fatal error (tvChyba) writes its page and ends the request by throwing
// RequestEnded, which the program entry turns into exit status 1. The answer
// is held until it ends, so that page replaces whatever the failed page had
// begun.
int cgiMain() {
    cgiHoldAnswer(PAGE_HOLD_BYTES);
    cgiFormString("tvHideForm", tvHideForm, 20);
    cgiFormString("tvHideUser", tvHideUser, 20);
    cgiFormString("tvHidePass", tvHidePass, 255);
    cgiFormString("tvHideSpecial", tvHideSpecial, 20);

    tvKontrolaEnv("SCRIPT_NAME");
    tvKontrolaEnv("REMOTE_ADDR");
    copyText(tvProgramUrl, sizeof tvProgramUrl, tvReadEnv("SCRIPT_NAME"));
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    refuseCrossSitePost();  // before anything is read or written

    readConf();
    if (!tvDispatch()) tvUndefinedForm();
    return 0;
}
