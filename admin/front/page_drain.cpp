// The drain's slice run for a page of a logged-in user (the route table,
// after the access check): the visit lines waiting in the shared store go
// into the hit logs before the page reads them, a bounded part of them, so
// no page waits behind a long stream; tvdrain (cron or a timer) moves the
// rest. What is still waiting is said in the page's head.
#include <cstdio>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/redis_drain.h"
#include "common/services.h"

namespace {
bool drained = false;  // one slice per request, whatever the pages it passes
long waiting = 0;
}  // namespace

void tvDrainForPage() {
    if (drained) return;
    drained = true;
    DrainCount count;
    Status s = drainSlice(DRAIN_PAGE_LINES, DRAIN_PAGE_TIME, count);
    // A failure is logged; the page is still served from the files.
    if (!s.ok()) tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());
    waiting = count.waiting;
}

void tvDrainNotice() {
    if (waiting > 0)
        std::fprintf(cgiOut, "<p class=\"tvWaiting\">%ld visit lines are not yet in the statistics</p>\n", waiting);
}
