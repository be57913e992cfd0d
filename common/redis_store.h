// The campaign store shared by several web servers: Redis.
//
// Keys (one installation per database):
//   tervio:campaigns  the records, byte for byte as kampane.dat (record i at
//                     i * KAMPAN_SIZE), so the order is kept and moving in
//                     and out copies bytes;
//   tervio:gen        a new unique value with every change other than a count;
//   tervio:lock       held by the administration while it rewrites records;
//   tervio:hits       the stream of hit-log lines (fields f: NAME.hit, l: the
//                     line), moved into the files by the drain (redis_drain.h);
//   tervio:nonssi:<address>  the campaign last shown to that visitor in the
//                     image mode, expiring after the nonssi.log age limit;
//   tervio:clicked:<length of name>:<campaign>:<address>  the time of that
//                     visitor's last counted click on that campaign, set by
//                     the count and expiring a little after the click window,
//                     so the window holds across web servers.
//
// A count is one server-side script: it checks that the records are still
// the ones the choice was made on (tervio:gen), that no limit has been
// reached by the current counters meanwhile, raises the counters in place
// and adds the count's lines to the stream, all in one atomic step. When the
// check fails the choice is made again on fresh records; while the
// administration holds its lock the count waits.
#pragma once

#include <string>

#include "common/campaign_store.h"
#include "common/display_index.h"
#include "common/log_append.h"
#include "common/redis_connection.h"

namespace redis_keys {
constexpr const char* CAMPAIGNS = "tervio:campaigns";
constexpr const char* GEN = "tervio:gen";
constexpr const char* LOCK = "tervio:lock";
constexpr const char* HITS = "tervio:hits";
constexpr const char* NONSSI = "tervio:nonssi:";
constexpr const char* CLICKED = "tervio:clicked:";
}  // namespace redis_keys

class RedisCampaignStore : public CampaignStore {
public:
    void use(const std::string& address) { redis_.use(address); }
    RedisConnection& connection() { return redis_; }

    Status scan(const std::function<void(const Kampan&)>& visit, bool* empty = nullptr) override;
    Status find(std::string_view name, Kampan& out) override;
    Status append(const Kampan& record, int* sameName = nullptr) override;
    Status edit(std::string_view name, const std::function<void(Kampan&)>& change,
                int* sameName = nullptr) override;
    Status editAll(const std::function<bool(Kampan&)>& change) override;
    Status pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) override;
    // When the store cannot be reached, `counted` still gets the record last
    // read by this process, when there is one (nazev empty otherwise).
    Status countClick(std::string_view name, ClickWindow& window,
                      const std::function<Status(const Kampan&)>& writeLines, Kampan& counted) override;
    Status chooseDisplay(DisplayChoice& choice, Kampan& chosen, bool& shown) override;
    Status countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) override;
    bool keepsRecentDisplays() const override { return true; }
    Status recentDisplay(std::string_view address, std::string& campaign) override;

    // The records' bytes as stored, and replacing all of them at once
    // (moving an installation in and out).
    Status readAll(std::string& bytes);
    Status replaceAll(const std::string& bytes);
    // Runs change on the records under the administration's lock and stores
    // the result (with tervio:gen raised) only while the lock is still held;
    // counts wait meanwhile (moving an installation out copies under it).
    Status rewrite(const std::function<Status(std::string& bytes)>& change);

private:
    struct Snapshot {
        std::string gen;
        std::string bytes;
        long records() const { return static_cast<long>(bytes.size() / KAMPAN_SIZE); }
    };
    // Brings cache_ up to date (only the counters while the records hold).
    Status refresh();
    Status read(Snapshot& snap);
    // One count of record `index`: 1 counted (counts get the new counters),
    // 0 the records changed, -1 the administration holds its lock.
    // A click's window (null for a display) may refuse it: result -2.
    Status count(const Snapshot& snap, long index, char kind, const LineCapture& lines, const ClickWindow* window,
                 int& result, std::string& counts);

    // The display's draw on the records held, through index_.
    long draw(DisplayChoice& choice);

    RedisConnection redis_;
    DisplayIndex index_;
    // The records last read: the next read fetches only the counters while
    // the generation holds, and a click finds its address when the store is gone.
    Snapshot cache_;
};

// The connection of the shared store in use (storeAddress()), the one the
// campaign store of this process uses; null when the files are in use.
RedisConnection* sharedStoreConnection();
