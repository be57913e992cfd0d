// recent_clicks.dat: the clicks counted lately, kept for the repeated-click
// window (tvIniOknoKliku) so that a click is judged without reading any hit
// log. It lives in the data directory beside kampane.dat and is guarded by
// its own lock, recent_clicks.lck, which a click takes before the campaign
// lock and never after it (nothing holding the campaign lock asks for it),
// so a display never waits for it.
//
// The file has a fixed size whatever the traffic: a header, then
// RECENT_BUCKETS buckets of RECENT_SLOTS slots. The entry of an address and
// a campaign lives in the bucket of its key hash (recentClickHash); a slot is
// free when empty or when its click is older than the window. A click that
// finds its bucket full of live entries takes the slot of the oldest one, so
// the window forgets first what it would forget soonest, and a click that
// should have been repeated is then counted rather than a counted one lost.
//
// Written only by FileCampaignStore::countClick (common/file_store.cpp): the
// bucket is read under the lock and a slot written back only once the click
// has been counted, so an entry exists only for a counted click. A file of
// another size or header is taken for empty and laid out again.
//
// Integers are little-endian; texts are NUL-padded.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/kampan.h"
#include "common/status.h"
#include "common/stdio_file.h"

constexpr char RECENT_MAGIC[8] = {'T', 'V', 'C', 'L', 'I', 'C', 'K', 'S'};
constexpr uint32_t RECENT_VERSION = 1;
constexpr uint32_t RECENT_BUCKETS = 16384;
constexpr uint32_t RECENT_SLOTS = 8;
// Texts kept per slot (terminator included): a campaign name whole; an
// address longer than this is kept cut, its whole text still in the hash.
constexpr std::size_t RECENT_CAMPAIGN = 56;
constexpr std::size_t RECENT_ADDRESS = 56;

struct RecentClicksHeader {
    char magic[8];            // RECENT_MAGIC
    uint32_t version;         // RECENT_VERSION
    uint32_t buckets;         // RECENT_BUCKETS
    uint32_t slots;           // RECENT_SLOTS, per bucket
    uint32_t slotSize;        // sizeof(RecentClickSlot)
    char reserved[40];        // zero
};

struct RecentClickSlot {
    int64_t time;                     // seconds since 1970 of the counted click; 0 = free
    uint64_t hash;                    // recentClickHash(address, campaign)
    char campaign[RECENT_CAMPAIGN];   // the campaign's name
    char address[RECENT_ADDRESS];     // the visitor's address, cut to fit
};

static_assert(std::endian::native == std::endian::little, "recent_clicks.dat is little-endian");
static_assert(sizeof(RecentClicksHeader) == 64);
static_assert(offsetof(RecentClicksHeader, version) == 8);
static_assert(offsetof(RecentClicksHeader, buckets) == 12);
static_assert(offsetof(RecentClicksHeader, slots) == 16);
static_assert(offsetof(RecentClicksHeader, slotSize) == 20);
static_assert(sizeof(RecentClickSlot) == 128);
static_assert(offsetof(RecentClickSlot, hash) == 8);
static_assert(offsetof(RecentClickSlot, campaign) == 16);
static_assert(offsetof(RecentClickSlot, address) == 72);
static_assert(RECENT_CAMPAIGN >= KAMPAN_NAZEV);

constexpr std::size_t RECENT_BUCKET_SIZE = RECENT_SLOTS * sizeof(RecentClickSlot);
constexpr std::size_t RECENT_FILE_SIZE = sizeof(RecentClicksHeader) + RECENT_BUCKETS * RECENT_BUCKET_SIZE;

std::string recentClicksPath();
std::string recentClicksLockPath();

// The key hash of an address and a campaign (FNV-1a, 64 bits, over the
// address, a NUL and the campaign name): the same in every process.
uint64_t recentClickHash(std::string_view address, std::string_view campaign);

// The rule of the window: a click at `now` repeats the counted click at
// `last` when it comes `window` seconds after it or sooner (also when the
// clock went back). The shared store's count script applies the same rule.
constexpr bool clickRepeats(int64_t last, int64_t now, long window) { return last + window >= now; }

// One click's look at the window: open() takes the lock and keeps it until
// the object goes; lookup() reads the bucket of the click's key; remember()
// writes the click into it. Failures come back as a Status with the path.
class RecentClicks {
public:
    RecentClicks() = default;
    ~RecentClicks();
    RecentClicks(const RecentClicks&) = delete;
    RecentClicks& operator=(const RecentClicks&) = delete;

    Status open();
    // `repeated` gets whether `address` had a click on `campaign` counted
    // within `window` seconds before `now`.
    Status lookup(std::string_view address, std::string_view campaign, int64_t now, long window, bool& repeated);
    // Remembers the click last looked up as counted at its `now`: in its own
    // slot, else a free one, else the oldest of the bucket.
    Status remember();

private:
    std::unique_ptr<FileLock> lock_;
    int fd_ = -1;
    off_t slotAt_ = -1;       // where remember() writes
    RecentClickSlot entry_ = {};
};
