// Keeps the signals that end a CGI program (the server's SIGTERM when the
// visitor leaves, SIGINT, SIGHUP, SIGQUIT, and SIGPIPE from a closed
// connection) waiting while the object lives, so a count and its lines are
// never parted; a held signal takes effect when the object goes.
#pragma once

#include <signal.h>

class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    // Called by a process whose own handlers already let a request finish
    // before an ending signal takes effect (a FastCGI worker, which ignores
    // SIGPIPE): holding them again would only cost two system calls a count.
    static void handledByProcess();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    static bool handled_;
    bool held_ = false;
    sigset_t saved_;
};
