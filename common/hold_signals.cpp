#include "common/hold_signals.h"

#include <initializer_list>

HoldSignals::HoldSignals() {
    sigset_t hold;
    sigemptyset(&hold);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&hold, sig);
    sigprocmask(SIG_BLOCK, &hold, &saved_);
}

HoldSignals::~HoldSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
