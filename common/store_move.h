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
// how many moved. With handOver, the records move instead of being copied:
// kampane.lck is held from the reading on, so no count in the files falls
// between the copy and handOver, and when handOver succeeds kampane.dat is
// emptied; when it fails the store is emptied again.
Status importRecords(RedisCampaignStore& store, long& records, const std::function<Status()>& handOver = {});
// The store -> kampane.dat (replaced at once), read under the store's lock
// (tervio:lock, counts wait). With handOver, run under that lock once the
// file is written: when it succeeds the store is emptied, when it fails
// kampane.dat is emptied again.
Status exportRecords(RedisCampaignStore& store, long& records, const std::function<Status()>& handOver = {});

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
// as above, drains the shared store when leaving it, moves the records into
// `to` (under the lock of `from`, so counts wait and none is made between
// the copy and the switch) and runs switchOver there (it makes `to` the
// store in use, e.g. writes tervio.conf); `from` is emptied, so no record
// stays behind to be counted into or moved twice. When switchOver fails the
// copy is taken back and the failure is SWITCH_FAILED.
Status switchStore(const std::string& from, const std::string& to, const std::function<bool()>& switchOver,
                   StoreSwitch& moved);
constexpr const char* SWITCH_FAILED = "The store in use stays as it was:";
