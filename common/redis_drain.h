// The drain: moves the visit lines of the shared store's stream into the
// NAME.hit files of this host's data directory, so the statistics pages
// read the files as they always have. Run by every administration page
// before it answers and by tvdrain (cron).
//
// A line leaves the stream only after it is in its file, and none is
// written twice, even when the drain is killed at any point: before a batch
// touches a file, drain.journal (written whole, synced) records the batch's
// last id and each file's length; the files are synced before the batch's
// ids are deleted (one command), and the journal goes last. A drain that
// finds a journal cuts the files back to the recorded lengths when the
// batch is still in the stream (it is then written again), else drops it.
#pragma once

#include "common/status.h"

// Drains the store at storeAddress() into tvIniPathData; OK at once when no
// store is configured. `moved` gets the number of lines written.
Status drainVisitLines(long* moved = nullptr);
