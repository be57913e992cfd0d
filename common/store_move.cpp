#include "common/store_move.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_store.h"
#include "common/kampan.h"
#include "common/redis_drain.h"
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

}  // namespace

Status importRecords(RedisCampaignStore& store, long& records) {
    std::string bytes;
    Status s = readRecordsFile(bytes);
    if (s.ok()) s = store.replaceAll(bytes);
    records = s.ok() ? recordsIn(bytes) : 0;
    return s;
}

Status exportRecords(RedisCampaignStore& store, long& records) {
    std::string bytes;
    Status s = store.readAll(bytes);
    if (s.ok()) s = writeRecordsFile(bytes);
    records = s.ok() ? recordsIn(bytes) : 0;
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
    if (to.empty()) {
        // Leaving the shared store: every waiting line reaches its hit log first.
        s = drainAll(moved.lines);
        if (s.ok()) s = exportRecords(shared, moved.records);
    } else {
        s = importRecords(shared, moved.records);
    }
    if (!s.ok()) return s;
    if (!switchOver()) {
        Status back = to.empty() ? writeRecordsFile("") : shared.replaceAll("");
        moved = StoreSwitch{};
        return Status::Error(SWITCH_FAILED, back.ok() ? "" : back.message() + " " + back.detail());
    }
    if (!from.empty()) return shared.replaceAll("");
    std::vector<Kampan> dropped;
    return FileCampaignStore().pack([](const Kampan&) { return false; }, dropped);
}
