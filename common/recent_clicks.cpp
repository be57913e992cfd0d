/*
 * Keeps the repeated-click window in a fixed-size file of hashed buckets. open() takes the lock,
 * then keeps the file when its size and header match, or else lays it out afresh. lookup() reads
 * one whole bucket, decides whether the click repeats and picks the slot to write. remember()
 * writes the prepared entry there, so it needs the entry_ and slotAt_ that lookup() leaves behind.
 */
#include "common/recent_clicks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/io.h"
#include "common/settings.h"

std::string recentClicksPath() { return std::string(tvIniPathData) + "recent_clicks.dat"; }
std::string recentClicksLockPath() { return std::string(tvIniPathData) + "recent_clicks.lck"; }

// FNV-1a: each byte is XORed into the offset basis and the result is multiplied by the FNV prime.
// The NUL between the texts keeps ("ab","c") and ("a","bc") apart.
uint64_t recentClickHash(std::string_view address, std::string_view campaign) {
    uint64_t h = 14695981039346656037ull;
    auto add = [&](std::string_view bytes) {
        for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    };
    add(address);
    add(std::string_view("\0", 1));
    add(campaign);
    return h;
}

namespace {

// The header a valid file must carry byte for byte. The h{} zeroes the reserved field, so the
// memcmp in open() compares defined bytes.
RecentClicksHeader expectedHeader() {
    RecentClicksHeader h{};
    std::memcpy(h.magic, RECENT_MAGIC, sizeof h.magic);
    h.version = RECENT_VERSION;
    h.buckets = RECENT_BUCKETS;
    h.slots = RECENT_SLOTS;
    h.slotSize = sizeof(RecentClickSlot);
    return h;
}

// The text cut to its field, NUL-padded.
template <std::size_t N>
void putText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    // Keeps at most N-1 bytes, so the field always ends in a NUL. With N 56, a longer text keeps
    // its first 55 bytes.
    text = text.substr(0, N - 1);
    if (!text.empty()) std::memcpy(field, text.data(), text.size());
}

template <std::size_t N>
bool sameText(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) == 0;
}

}  // namespace

RecentClicks::~RecentClicks() {
    if (fd_ >= 0) ::close(fd_);
}

Status RecentClicks::open() {
    const std::string path = recentClicksPath();
    lock_ = std::make_unique<FileLock>(recentClicksLockPath());
    if (!lock_->locked())
        return Status::Error("Unsuccessful attempt to lock the click window file:", recentClicksLockPath());
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return Status::Error("Not open file", path);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return Status::Error("Not open file", path);
    const RecentClicksHeader expected = expectedHeader();
    RecentClicksHeader found{};
    // Anything short of the exact size, a full header read and an identical header falls through
    // to a rebuild that drops every entry.
    if (static_cast<std::size_t>(st.st_size) == RECENT_FILE_SIZE &&
        readFullAt(fd_, &found, sizeof found, 0) == sizeof found && std::memcmp(&found, &expected, sizeof found) == 0)
        return Status::OK();
    // New, or laid out otherwise: empty slots (a sparse file) under a new header.
    if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, static_cast<off_t>(RECENT_FILE_SIZE)) != 0 ||
        writeFullAt(fd_, &expected, sizeof expected, 0) != sizeof expected)
        return Status::Error("Not save file", path);
    return Status::OK();
}

Status RecentClicks::lookup(std::string_view address, std::string_view campaign, int64_t now, long window,
                            bool& repeated) {
    repeated = false;
    entry_ = RecentClickSlot{};
    entry_.time = now;
    entry_.hash = recentClickHash(address, campaign);
    putText(entry_.campaign, campaign);
    putText(entry_.address, address);

    // The offset is the header plus whole buckets. For example, bucket 3 starts at 64 + 3 × 1024 =
    // 3136.
    const off_t bucketAt = static_cast<off_t>(sizeof(RecentClicksHeader) +
                                              (entry_.hash % RECENT_BUCKETS) * RECENT_BUCKET_SIZE);
    RecentClickSlot slots[RECENT_SLOTS];
    if (readFullAt(fd_, slots, sizeof slots, bucketAt) != sizeof slots)
        return Status::Error("Not read file", recentClicksPath());
    int own = -1, free = -1, oldest = 0;
    for (int i = 0; i < static_cast<int>(RECENT_SLOTS); ++i) {
        const RecentClickSlot& s = slots[i];
        // Time 0 marks an empty slot, which is never live and never matches a key.
        const bool live = s.time != 0 && clickRepeats(s.time, now, window);
        if (s.time != 0 && s.hash == entry_.hash && sameText(s.campaign, entry_.campaign) &&
            sameText(s.address, entry_.address)) {
            own = i;
            repeated = live;
        }
        if (!live && free < 0) free = i;
        // oldest starts at slot 0 and moves to any smaller time, empty slots included.
        if (s.time < slots[oldest].time) oldest = i;
    }
    // The key's own slot wins, so a key keeps a single entry; otherwise the first non-live slot is
    // used, otherwise the oldest. For example, with all eight slots live at times 100 to 107 and
    // no match, the slot holding 100 is overwritten.
    const int slot = own >= 0 ? own : free >= 0 ? free : oldest;
    slotAt_ = bucketAt + static_cast<off_t>(slot * sizeof(RecentClickSlot));
    return Status::OK();
}

// Writes only the 128-byte slot and leaves the rest of the bucket untouched.
Status RecentClicks::remember() {
    if (fd_ < 0 || slotAt_ < 0) return Status::Error("Not save file", recentClicksPath());
    if (writeFullAt(fd_, &entry_, sizeof entry_, slotAt_) != sizeof entry_)
        return Status::Error("Not save file", recentClicksPath());
    return Status::OK();
}
