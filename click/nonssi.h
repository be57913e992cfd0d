// The click program's side of nonssi.log: finding the campaign last shown to
// a visitor, and pruning the stale entries.
#pragma once

#include <cstddef>

#include "common/nonssi_log.h"
#include "common/status.h"

// Reads nonssi.log ("hledej": look up; error "Not open file" when it cannot
// be opened). The campaign of the newest entry for `address` (ties: the
// earlier line; times of 0 or less never count) is copied into campaign
// (size bytes, cut to fit); with no such entry campaign is left alone.
// `stale` gets the number of stale entries.
Status tvNonSsiHledej(const char* address, char* campaign, std::size_t size, unsigned& stale);

// Prunes nonssi.log ("prorezej": prune; pruneNonSsiLog) when more than
// NONSSI_MAX_STALE stale entries are still there once the pruning lock is
// held, or the log is over its size bound. Any failure leaves the log as it was.
void tvNonSsiProrezej();
