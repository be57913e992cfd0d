// The campaign store: every read and write of the campaign records goes
// through this interface, so the pages, packing, the reset, tvklik and
// tvbanner share one set of rules (one lock, one way to find a name, one
// way to count). The file implementation over kampane.dat is FileCampaignStore
// (common/file_store.h); another implementation (a store shared by several
// web servers) can stand beside it without touching the callers.
//
// Failures come back as a Status whose message and detail are the texts of
// the error page or ERROR log line; nothing here ends the process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/kampan.h"
#include "common/status.h"

// A display about to be counted: the store draws among the records that may
// be shown (weighted), the choice says which records those are, and the
// lines that go with its display are written before the count (tvbanner's
// choice is one). A long-lived process keeps, per key, the records that may
// be shown while the records stay as they are (common/display_index.h), so a
// display looks at the live counters of the drawn record only.
class DisplayChoice {
public:
    virtual ~DisplayChoice() = default;
    // The request's filters as one text: the records kept for a key serve
    // every choice with the same key.
    virtual std::string key() const = 0;
    // The weight of a record in the draw while the records stay as they
    // are (0: never), from the fields that decide a choice (everything up
    // to and including UrlBanners) and its counters as they are now.
    virtual uint32_t weight(const Kampan& head) const = 0;
    // Whether the drawn record may be shown now, by its live counters and
    // the time; a record refused here is drawn no more until the records change.
    virtual bool showsNow(const Kampan& head) const = 0;
    // A uniform draw in [0, total).
    virtual uint64_t draw(uint64_t total) = 0;
    // Writes the lines that go with a display of the chosen record (hit
    // log, non-SSI log); they are taken back when the count fails.
    virtual Status writeLines(const Kampan& k) = 0;
};

// The repeated-click window of one click (tvIniOknoKliku): with seconds > 0,
// a click of `address` on a campaign `seconds` or less after its last counted
// click there (clickRepeats, common/recent_clicks.h) is not counted: no line,
// no count, and `repeated` is set. Only counted clicks start a window.
struct ClickWindow {
    std::string_view address;
    long seconds = 0;
    int64_t now = 0;
    bool repeated = false;
};

class CampaignStore {
public:
    virtual ~CampaignStore() = default;

    // Every record in order, each text field terminated within its width.
    // `empty` (when asked for) tells a store without a byte of data.
    virtual Status scan(const std::function<void(const Kampan&)>& visit, bool* empty = nullptr) = 0;

    // The first record named exactly `name` (case matters, no prefix match;
    // an empty name matches nothing). NotFound when there is none.
    virtual Status find(std::string_view name, Kampan& out) = 0;

    // Appends a record. With sameName given, the records already named like
    // it are counted into *sameName under the lock and nothing is appended
    // when there are any.
    virtual Status append(const Kampan& record, int* sameName = nullptr) = 0;

    // Read-modify-write of the record named `name` under the lock: change
    // gets the stored record and leaves the one to store. With sameName
    // given, a changed name that other records already carry is counted
    // into *sameName and nothing is written.
    virtual Status edit(std::string_view name, const std::function<void(Kampan&)>& change,
                        int* sameName = nullptr) = 0;

    // Read-modify-write of every record under the lock; change sees each
    // record as stored and returns true when it changed it (only those are
    // written).
    virtual Status editAll(const std::function<bool(Kampan&)>& change) = 0;

    // Rewrites the store with the records for which keep holds, at once;
    // the others (as stored) are added to dropped.
    virtual Status pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) = 0;

    // A click on the campaign `name`: writeLines(record) writes the click's
    // lines, then CelkemKlik is raised; a count that cannot be written takes
    // the lines back. `counted` gets the record. NotFound (nothing written)
    // when no campaign has that name. A click repeated within `window` is
    // answered OK with the record as it stands and nothing written; the
    // window is judged in a constant time, whatever the logs hold, and two
    // clicks of one visitor at the same moment count once.
    virtual Status countClick(std::string_view name, ClickWindow& window,
                              const std::function<Status(const Kampan&)>& writeLines, Kampan& counted) = 0;

    // The record a display would show, chosen the same way and counted
    // nowhere (a robot, a HEAD, a prefetch). `shown` false when none.
    virtual Status chooseDisplay(DisplayChoice& choice, Kampan& chosen, bool& shown) = 0;

    // A display: choice picks a record under the lock, its lines are written,
    // then CelkemZobr and DnesZobr are raised and PosledniZobr set to now; a
    // count that cannot be written takes the lines back. `shown` is false
    // (nothing written) when the choice found nothing.
    virtual Status countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) = 0;

    // True when the store keeps the recent image-mode displays itself (then
    // recentDisplay answers the click lookup instead of nonssi.log).
    virtual bool keepsRecentDisplays() const { return false; }
    // The campaign last shown to `address` within the age limit ("" when none).
    virtual Status recentDisplay(std::string_view /*address*/, std::string& campaign) {
        campaign.clear();
        return Status::OK();
    }
};

// The message of every failure that means the shared store could not be
// reached: nothing was counted, and the request is still answered (the
// backup banner, the campaign's or the general address).
constexpr const char* STORE_UNREACHABLE = "Shared store unreachable:";
inline bool storeUnreachable(const Status& s) { return !s.ok() && s.message() == STORE_UNREACHABLE; }

// The address of the shared store: TERVIO_STORE when set, else the setting
// (tervio.conf line 16); empty means the files.
std::string storeAddress();

// The configured store: the shared store when an address is set, else the
// file store over the data directory.
CampaignStore& campaignStore();
