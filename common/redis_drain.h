// The drain: moves the visit lines of the shared store's stream into the
// NAME.hit files of this host's data directory, so the statistics pages
// read the files as they always have. Run by every administration page
// by tvdrain (cron or a timer), all of it, and by an administration page
// for a logged-in user, a bounded slice of it (drainSlice), so no page waits
// behind a long stream.
//
// A line leaves the stream only after it is in its file, and none is
// written twice, even when the drain is killed at any point: before a batch
// touches a file, drain.journal (written whole, synced) records the batch's
// last id and each file's length; the files are synced before the batch's
// ids are deleted (one command), and the journal goes last. A drain that
// finds a journal cuts the files back to the recorded lengths when the
// batch is still in the stream (it is then written again), else drops it.
#pragma once

#include <chrono>

#include "common/status.h"

// Drains the store at storeAddress() into tvIniPathData; OK at once when no
// store is configured. `moved` gets the number of lines written.
Status drainVisitLines(long* moved = nullptr);

struct DrainCount {
    long moved = 0;    // lines written into the hit logs
    long waiting = 0;  // lines left in the stream afterwards
};

// The same, bounded: at most maxLines lines, and no batch begun after
// maxTime. A drain already running (tvdrain) is not waited for: nothing is
// moved then. `count.waiting` tells what the statistics still lack.
Status drainSlice(long maxLines, std::chrono::milliseconds maxTime, DrainCount& count);
