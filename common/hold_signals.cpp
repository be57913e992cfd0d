/*
 * Blocks the ending signals for each object's lifetime unless the process has said its own
 * handlers cover them; destruction restores the saved mask.
 */
#include "common/hold_signals.h"

#include <initializer_list>

bool HoldSignals::handled_ = false;

void HoldSignals::handledByProcess() { handled_ = true; }

HoldSignals::HoldSignals() {
    if (handled_) return;
    sigset_t hold;
    sigemptyset(&hold);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&hold, sig);
    held_ = sigprocmask(SIG_BLOCK, &hold, &saved_) == 0;
}

HoldSignals::~HoldSignals() {
    if (held_) sigprocmask(SIG_SETMASK, &saved_, nullptr);
}
