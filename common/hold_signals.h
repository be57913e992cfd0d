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
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    sigset_t saved_;
};
