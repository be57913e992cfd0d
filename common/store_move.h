// Moving an installation's campaign records between the files of the data
// directory (kampane.dat) and the shared store. tvstore import|export and
// the store switch of the configuration form run this one implementation.
//
// The records move byte for byte, their counters with them; the hit logs
// stay files (the visit lines waiting in the shared store are drained into
// them first); lists and the event log are files in either case.
#pragma once

#include <functional>
#include <string>

#include "common/redis_store.h"
#include "common/status.h"

// kampane.dat -> the store (its records replaced at once); `records` gets
// how many moved.
Status importRecords(RedisCampaignStore& store, long& records);
// The store -> kampane.dat (replaced at once).
Status exportRecords(RedisCampaignStore& store, long& records);

// What a switch of the store moved.
struct StoreSwitch {
    long records = 0;  // campaign records, counters included
    long lines = 0;    // visit lines drained from the shared store first
};

// Whether the store can change from `from` to `to` (store addresses, empty:
// the files) with the records moved: exactly one of the two is the files,
// a shared store answers, and the target holds no campaign record. The
// failure's message and detail say why not.
Status checkStoreSwitch(const std::string& from, const std::string& to);

// The switch itself, `from` being the store in use (storeAddress()): checks
// as above, drains the shared store when leaving it, copies the records
// into `to`, then runs switchOver (which makes `to` the store in use, e.g.
// writes tervio.conf) and empties `from`, so no record stays behind to be
// counted into or moved twice. When switchOver fails the copy is taken back
// and the failure is SWITCH_FAILED.
Status switchStore(const std::string& from, const std::string& to, const std::function<bool()>& switchOver,
                   StoreSwitch& moved);
constexpr const char* SWITCH_FAILED = "The store in use stays as it was:";
