#include "common/store_move.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/atomic_file.h"
#include "common/kampan.h"
#include "common/host_role.h"
#include "common/redis_drain.h"
#include "common/settings.h"
#include "common/shared_lists.h"
#include "common/stdio_file.h"

namespace {

Status readRecordsFile(std::string& bytes) {
    FilePtr f = openFile(kampanPath(), "rb");
    if (!f) return Status::Error("Unsuccessful attempt to read the campaign file:", kampanPath());
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, n);
    if (std::ferror(f.get())) return Status::Error("Unsuccessful attempt to read the campaign file:", kampanPath());
    if (bytes.size() % KAMPAN_SIZE != 0) return Status::Error("The campaign file holds no whole records:", kampanPath());
    return Status::OK();
}

Status writeRecordsFile(const std::string& bytes) {
    AtomicFile out(kampanPath());
    if (!out.ok() || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() || !out.commit())
        return Status::Error("Unsuccessful attempt to write the campaign file:", kampanPath());
    return Status::OK();
}

long recordsIn(const std::string& bytes) { return static_cast<long>(bytes.size() / KAMPAN_SIZE); }

// Drains the shared store in use until no line waits (a drain may move a
// bounded share of the stream at a time).
Status drainAll(long& lines) {
    for (;;) {
        long n = 0;
        Status s = drainVisitLines(&n);
        lines += n;
        if (!s.ok() || n == 0) return s;
    }
}

// A test hook: with TERVIO_SWITCH_PAUSE naming a file, a switch creates it
// once the records are copied (the lock of the store left still held) and
// waits until it is gone, 10 s at most.
void pauseForTest() {
    const char* marker = std::getenv("TERVIO_SWITCH_PAUSE");
    if (!marker || !*marker) return;
    FilePtr f = openFile(marker, "w");
    f.reset();
    for (int i = 0; i < 1000 && ::access(marker, F_OK) == 0; ++i) ::usleep(10000);
}

}  // namespace

Status importRecords(RedisCampaignStore& store, long& records, const std::function<Status()>& handOver) {
    records = 0;
    std::optional<FileLock> lock;
    if (handOver) {
        lock.emplace(kampanLockPath());
        if (!lock->locked()) return Status::Error("Unsuccessful attempt to lock the campaign file:", kampanLockPath());
    }
    // The host that moves the records in is their administration (and its
    // robot list the store's).
    Administration admin;
    Status s = claimAdministration(store.connection(), tvIniPathData, true, "", admin);
    if (s.ok()) s = publishRobots(store.connection(), tvIniPathData);
    std::string bytes;
    if (s.ok()) s = readRecordsFile(bytes);
    if (s.ok()) s = store.replaceAll(bytes);
    if (!s.ok()) return s;
    if (handOver) {
        s = handOver();
        if (!s.ok()) {
            Status back = store.replaceAll("");
            return back.ok() ? s : back;
        }
        // Under the same lock: a pack would wait for it.
        s = writeRecordsFile("");
    }
    records = recordsIn(bytes);
    return s;
}

Status exportRecords(RedisCampaignStore& store, long& records, const std::function<Status()>& handOver) {
    records = 0;
    long n = 0;
    Status s = store.rewrite([&](std::string& bytes) {
        Status w = writeRecordsFile(bytes);
        if (w.ok() && handOver) {
            w = handOver();
            if (!w.ok()) {
                Status back = writeRecordsFile("");
                return back.ok() ? w : back;
            }
            n = recordsIn(bytes);
            bytes.clear();
            return w;
        }
        n = recordsIn(bytes);
        return w;
    });
    if (s.ok()) records = n;
    return s;
}

Status checkStoreSwitch(const std::string& from, const std::string& to) {
    if (from == to) return Status::Error("The store address did not change:", to.empty() ? "files" : to);
    if (!from.empty() && !to.empty()) return Status::Error("Move back to files first, then into the other store:", to);
    RedisCampaignStore shared;
    shared.use(from.empty() ? to : from);
    std::string bytes;
    Status s = shared.readAll(bytes);  // the reason when it cannot be reached
    if (!s.ok()) return s;
    if (!to.empty() && !bytes.empty())
        return Status::Error("The shared store is not empty:", to + " (" + std::to_string(recordsIn(bytes)) + " campaign records)");
    struct stat st{};
    if (to.empty() && ::stat(kampanPath().c_str(), &st) == 0 && st.st_size > 0)
        return Status::Error("The campaign file is not empty:", kampanPath());
    return Status::OK();
}

Status switchStore(const std::string& from, const std::string& to, const std::function<bool()>& switchOver,
                   StoreSwitch& moved) {
    moved = StoreSwitch{};
    Status s = checkStoreSwitch(from, to);
    if (!s.ok()) return s;
    if (from != storeAddress()) return Status::Error("The store in use is not", from.empty() ? "files" : from);
    RedisCampaignStore shared;
    shared.use(from.empty() ? to : from);
    auto handOver = [&] {
        // Leaving the shared store: the lines of the last counts before its
        // lock reach their hit logs too.
        pauseForTest();
        Status d = to.empty() ? drainAll(moved.lines) : Status::OK();
        if (d.ok() && !switchOver()) d = Status::Error(SWITCH_FAILED, "");
        return d;
    };
    if (to.empty()) {
        s = drainAll(moved.lines);  // the bulk of the waiting lines, before counts wait
        if (s.ok()) s = exportRecords(shared, moved.records, handOver);
    } else {
        s = importRecords(shared, moved.records, handOver);
    }
    return s;
}
