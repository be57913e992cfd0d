// The click program's side of nonssi.log: finding the campaign last shown to
// a visitor, and pruning the stale entries.
#pragma once

#include <cstddef>

#include "common/status.h"

// An entry older than this many seconds is stale.
constexpr long NONSSI_MAX_AGE = 7200;
// The log is pruned only when more stale entries than this have piled up,
// so most clicks never rewrite it.
constexpr unsigned NONSSI_MAX_STALE = 1000;

// Reads nonssi.log ("hledej": look up; error "Not open file" when it cannot
// be opened). The campaign of the newest entry for `address` (ties: the
// earlier line; times of 0 or less never count) is copied into campaign
// (size bytes, cut to fit); with no such entry campaign is left alone.
// `stale` gets the number of stale entries.
Status tvNonSsiHledej(const char* address, char* campaign, std::size_t size, unsigned& stale);

// Rewrites nonssi.log ("prorezej": prune) keeping only the entries younger than NONSSI_MAX_AGE,
// each line as it was, when more than NONSSI_MAX_STALE stale ones are still
// there once the pruning lock is held. Any failure leaves the log as it was.
void tvNonSsiProrezej();
