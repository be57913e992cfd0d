#include "common/redis_store.h"

#include <hiredis/hiredis.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "common/display_index.h"
#include "common/nonssi_log.h"
#include "common/settings.h"

namespace {

using namespace redis_keys;

const char* const NOT_FOUND = "Nepodarilo se nalezt kampan:";
// The counters a count changes: CelkemZobr to DnesZobr.
constexpr std::size_t COUNTS_AT = offsetof(Kampan, CelkemZobr);
constexpr std::size_t COUNTS_SIZE = offsetof(Kampan, DnesZobr) + 4 - COUNTS_AT;
// How long the administration's lock lasts when its holder dies.
constexpr const char* LOCK_MS = "10000";
// A count gives up after this many rounds (records changing, lock held).
constexpr int COUNT_ROUNDS = 2000;
// A display seen in the image mode is found by a click for this long.
constexpr const char* NONSSI_SECONDS = "7200";
// A click's window key outlives its window by this much, for web servers
// whose clocks differ by a few seconds (the time in it decides).
constexpr int WINDOW_SLACK_SECONDS = 5;

// The window key of an address and a campaign; the name's length comes
// first, so no pair of texts gives the key of another.
std::string clickedKey(std::string_view address, std::string_view campaign) {
    return std::string(CLICKED) + std::to_string(campaign.size()) + ":" + std::string(campaign) + ":" +
           std::string(address);
}

// The count: KEYS campaigns, gen, lock, hits, nonssi key, click window key;
// ARGV gen, index, kind (R display, C click), now, nonssi campaign ("" none),
// nonssi age, click window seconds (0 off), then file/line pairs for the
// stream. Returns -1 (locked), 0 (changed or a limit reached), -2 (a click
// repeated within the window: nothing done) or the new counters
// (CelkemZobr..DnesZobr, 20 bytes). The window key holds the time of the
// last counted click of one address on one campaign (clickRepeats,
// common/recent_clicks.h) and expires a little after its window.
const std::string COUNT_SCRIPT = [] {
    char text[4096];
    std::snprintf(text, sizeof text, R"LUA(
if redis.call('EXISTS', KEYS[3]) == 1 then return -1 end
if (redis.call('GET', KEYS[2]) or '0') ~= ARGV[1] then return 0 end
local base = tonumber(ARGV[2]) * %zu
if redis.call('STRLEN', KEYS[1]) < base + %zu then return 0 end
local head = redis.call('GETRANGE', KEYS[1], base + %zu, base + %zu)
local ukoncit, druh = struct.unpack('<I4B', head)
local zobr, klik, last, maxden, dnes = struct.unpack('<I4I4i4I4I4', head, %zu)
if ARGV[3] == 'R' then
  if (druh == 1 and ukoncit <= zobr) or (druh == 2 and ukoncit <= klik)
     or (maxden ~= 0 and dnes >= maxden and druh ~= 3) then return 0 end
  zobr = (zobr + 1) %% 4294967296
  dnes = (dnes + 1) %% 4294967296
  last = tonumber(ARGV[4])
else
  local window = tonumber(ARGV[7])
  if window > 0 then
    local clicked = redis.call('GET', KEYS[6])
    if clicked and tonumber(clicked) + window >= tonumber(ARGV[4]) then return -2 end
    redis.call('SET', KEYS[6], ARGV[4], 'EX', window + %d)
  end
  klik = (klik + 1) %% 4294967296
end
local counts = struct.pack('<I4I4i4I4I4', zobr, klik, last, maxden, dnes)
redis.call('SETRANGE', KEYS[1], base + %zu, counts)
for i = 8, #ARGV, 2 do redis.call('XADD', KEYS[4], '*', 'f', ARGV[i], 'l', ARGV[i + 1]) end
if ARGV[5] ~= '' then redis.call('SET', KEYS[5], ARGV[5], 'EX', ARGV[6]) end
return counts
)LUA",
                  KAMPAN_SIZE, KAMPAN_SIZE, offsetof(Kampan, ukoncit), offsetof(Kampan, DnesZobr) + 3,
                  offsetof(Kampan, CelkemZobr) - offsetof(Kampan, ukoncit) + 1, WINDOW_SLACK_SECONDS,
                  offsetof(Kampan, CelkemZobr));
    return std::string(text);
}();
static_assert(offsetof(Kampan, druh) == offsetof(Kampan, ukoncit) + 4);
static_assert(offsetof(Kampan, DnesZobr) == offsetof(Kampan, CelkemZobr) + 16);

// Stores the records when the lock still carries this holder's token; the
// token becomes the generation (unique, so a cached copy is never taken for
// records stored by another server life).
const std::string COMMIT_SCRIPT = R"LUA(
if redis.call('GET', KEYS[3]) ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[1], ARGV[2])
redis.call('SET', KEYS[2], ARGV[1])
redis.call('DEL', KEYS[3])
return 1
)LUA";

// The records and the generation they belong to, read together: KEYS gen,
// campaigns; ARGV the generation the reader holds. When it is still the
// current one only the counters change, so only they are sent (flag 1).
const std::string READ_SCRIPT = [] {
    char text[1024];
    std::snprintf(text, sizeof text, R"LUA(
local gen = redis.call('GET', KEYS[1]) or '0'
if gen ~= ARGV[1] then return {gen, redis.call('GET', KEYS[2]) or '', 0} end
local parts = {}
for i = 0, math.floor(redis.call('STRLEN', KEYS[2]) / %zu) - 1 do
  parts[#parts + 1] = redis.call('GETRANGE', KEYS[2], i * %zu + %zu, i * %zu + %zu)
end
return {gen, table.concat(parts), 1}
)LUA",
                  KAMPAN_SIZE, KAMPAN_SIZE, COUNTS_AT, KAMPAN_SIZE, COUNTS_AT + COUNTS_SIZE - 1);
    return std::string(text);
}();

const std::string RELEASE_SCRIPT = R"LUA(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 1
)LUA";

Kampan recordAt(const std::string& bytes, long index) {
    Kampan k;
    std::memcpy(&k, bytes.data() + static_cast<std::size_t>(index) * KAMPAN_SIZE, KAMPAN_SIZE);
    return k;
}

void putRecord(std::string& bytes, long index, const Kampan& k) {
    std::memcpy(bytes.data() + static_cast<std::size_t>(index) * KAMPAN_SIZE, &k, KAMPAN_SIZE);
}

// The first record named exactly `name`, or -1 (the file store's rule).
long findIndex(const std::string& bytes, std::string_view name) {
    if (name.empty() || name.size() >= KAMPAN_NAZEV) return -1;
    constexpr std::size_t at = offsetof(Kampan, nazev);
    for (std::size_t i = 0; i < bytes.size() / KAMPAN_SIZE; ++i) {
        const char* field = bytes.data() + i * KAMPAN_SIZE + at;
        if (std::memcmp(field, name.data(), name.size()) == 0 &&
            (name.size() == KAMPAN_NAZEV - 1 || field[name.size()] == '\0'))
            return static_cast<long>(i);
    }
    return -1;
}

int countNamed(const std::string& bytes, std::string_view name) {
    int count = 0;
    for (long i = 0; i < static_cast<long>(bytes.size() / KAMPAN_SIZE); ++i) {
        Kampan k = recordAt(bytes, i);
        terminateFields(k);
        if (name.size() < KAMPAN_NAZEV && name == std::string_view(k.nazev)) ++count;
    }
    return count;
}

std::string token() {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint64_t>(::getpid());
    return std::to_string(::getpid()) + "-" + std::to_string(r);
}

void waitBriefly() { ::usleep(2000); }

}  // namespace

Status RedisCampaignStore::read(Snapshot& snap) {
    Status s = refresh();
    if (s.ok()) snap = cache_;
    return s;
}

Status RedisCampaignStore::refresh() {
    Reply r;
    Status s = redis_.script(READ_SCRIPT, {GEN, CAMPAIGNS}, {cache_.gen}, r);
    if (!s.ok()) return s;
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 3) return Status::Error("Shared store refused:", "read");
    const std::string_view part(r->element[1]->str, r->element[1]->len);
    const bool countersOnly = r->element[2]->integer == 1;
    if (countersOnly && part.size() == static_cast<std::size_t>(cache_.records()) * COUNTS_SIZE) {
        for (long i = 0; i < cache_.records(); ++i)
            std::memcpy(cache_.bytes.data() + static_cast<std::size_t>(i) * KAMPAN_SIZE + COUNTS_AT,
                        part.data() + static_cast<std::size_t>(i) * COUNTS_SIZE, COUNTS_SIZE);
    } else if (countersOnly) {
        cache_.gen.clear();  // a copy that does not fit: read everything
        return refresh();
    } else {
        cache_.gen.assign(r->element[0]->str, r->element[0]->len);
        cache_.bytes.assign(part);
    }
    return Status::OK();
}

Status RedisCampaignStore::readAll(std::string& bytes) {
    Snapshot snap;
    Status s = read(snap);
    bytes = std::move(snap.bytes);
    return s;
}

Status RedisCampaignStore::replaceAll(const std::string& bytes) {
    return rewrite([&](std::string& stored) {
        stored = bytes;
        return Status::OK();
    });
}

Status RedisCampaignStore::rewrite(const std::function<Status(std::string& bytes)>& change) {
    const std::string mine = token();
    Reply r;
    Status s;
    for (int round = 0;; ++round) {
        s = redis_.command({"SET", LOCK, mine, "NX", "PX", LOCK_MS}, r);
        if (!s.ok()) return s;
        if (r->type == REDIS_REPLY_STATUS) break;
        if (round == COUNT_ROUNDS) return Status::Error("Unsuccessful attempt to lock the campaign file:", LOCK);
        waitBriefly();
    }
    Snapshot snap;
    s = read(snap);
    if (s.ok()) s = change(snap.bytes);
    if (!s.ok()) {
        redis_.script(RELEASE_SCRIPT, {LOCK}, {mine}, r);
        return s;
    }
    s = redis_.script(COMMIT_SCRIPT, {CAMPAIGNS, GEN, LOCK}, {mine, snap.bytes}, r);
    if (!s.ok()) return s;
    if (r->type != REDIS_REPLY_INTEGER || r->integer != 1)
        return Status::Error("Unsuccessful attempt to lock the campaign file:", "lock expired");
    cache_.gen = mine;
    cache_.bytes = std::move(snap.bytes);
    return Status::OK();
}

Status RedisCampaignStore::scan(const std::function<void(const Kampan&)>& visit, bool* empty) {
    Snapshot snap;
    Status s = read(snap);
    if (!s.ok()) return s;
    for (long i = 0; i < snap.records(); ++i) {
        Kampan k = recordAt(snap.bytes, i);
        terminateFields(k);
        visit(k);
    }
    if (empty) *empty = snap.bytes.empty();
    return Status::OK();
}

Status RedisCampaignStore::find(std::string_view name, Kampan& out) {
    Snapshot snap;
    Status s = read(snap);
    if (!s.ok()) return s;
    long index = findIndex(snap.bytes, name);
    if (index < 0) return Status::NotFound(NOT_FOUND, std::string(name));
    out = recordAt(snap.bytes, index);
    terminateFields(out);
    return Status::OK();
}

// A change that finds the name taken stores nothing and is no failure.
Status RedisCampaignStore::append(const Kampan& record, int* sameName) {
    bool skipped = false;
    Status s = rewrite([&](std::string& bytes) {
        if (sameName) {
            *sameName = countNamed(bytes, std::string_view(record.nazev, ::strnlen(record.nazev, KAMPAN_NAZEV)));
            skipped = *sameName > 0;
            if (skipped) return Status::Error("", "");
        }
        bytes.resize(bytes.size() / KAMPAN_SIZE * KAMPAN_SIZE);  // on a record boundary
        bytes.append(reinterpret_cast<const char*>(&record), KAMPAN_SIZE);
        return Status::OK();
    });
    return skipped ? Status::OK() : s;
}

Status RedisCampaignStore::edit(std::string_view name, const std::function<void(Kampan&)>& change, int* sameName) {
    bool skipped = false;
    Status s = rewrite([&](std::string& bytes) {
        const long index = findIndex(bytes, name);
        if (index < 0) return Status::NotFound(NOT_FOUND, std::string(name));
        Kampan k = recordAt(bytes, index);
        terminateFields(k);
        change(k);
        const std::string newName = kampanName(k);
        if (sameName) {
            *sameName = newName != name ? countNamed(bytes, newName) : 0;
            if (*sameName > 0) {
                skipped = true;
                return Status::Error("", "");
            }
        }
        putRecord(bytes, index, k);
        return Status::OK();
    });
    return skipped ? Status::OK() : s;
}

Status RedisCampaignStore::editAll(const std::function<bool(Kampan&)>& change) {
    return rewrite([&](std::string& bytes) {
        for (long i = 0; i < static_cast<long>(bytes.size() / KAMPAN_SIZE); ++i) {
            Kampan k = recordAt(bytes, i);
            if (change(k)) putRecord(bytes, i, k);
        }
        return Status::OK();
    });
}

Status RedisCampaignStore::pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) {
    return rewrite([&](std::string& bytes) {
        std::string kept;
        for (long i = 0; i < static_cast<long>(bytes.size() / KAMPAN_SIZE); ++i) {
            Kampan k = recordAt(bytes, i);
            if (keep(k)) kept.append(reinterpret_cast<const char*>(&k), KAMPAN_SIZE);
            else dropped.push_back(k);
        }
        bytes = std::move(kept);
        return Status::OK();
    });
}

Status RedisCampaignStore::count(const Snapshot& snap, long index, char kind, const LineCapture& lines,
                                 const ClickWindow* window, int& result, std::string& counts) {
    const std::string data = tvIniPathData;
    const std::string nonssi = nonSsiPath();
    std::string nonssiKey = NONSSI, nonssiCampaign;
    std::vector<std::string> pairs;
    for (const LineCapture::Line& l : lines.lines) {
        if (l.path == nonssi) {
            NonSsiLine line(std::string_view(l.text).substr(0, l.text.find('\n')));
            nonssiKey += line.address();
            nonssiCampaign = line.campaign();
        } else {
            pairs.push_back(l.path.starts_with(data) ? l.path.substr(data.size()) : l.path);
            pairs.push_back(l.text);
        }
    }
    const bool windowed = window && window->seconds > 0;
    const std::string at = std::to_string(index), kindText(1, kind),
                      now = std::to_string(windowed ? window->now : std::time(nullptr)),
                      seconds = std::to_string(windowed ? window->seconds : 0),
                      windowKey = windowed ? clickedKey(window->address, kampanName(recordAt(snap.bytes, index)))
                                           : std::string(CLICKED);
    std::vector<std::string_view> args{snap.gen, at, kindText, now, nonssiCampaign, NONSSI_SECONDS, seconds};
    args.insert(args.end(), pairs.begin(), pairs.end());
    Reply r;
    Status s = redis_.script(COUNT_SCRIPT, {CAMPAIGNS, GEN, LOCK, HITS, nonssiKey, windowKey}, args, r);
    if (!s.ok()) return s;
    if (r->type == REDIS_REPLY_STRING) {
        result = 1;
        counts.assign(r->str, r->len);
    } else {
        result = static_cast<int>(r->integer);
    }
    return Status::OK();
}

namespace {
void applyCounts(Kampan& k, const std::string& counts) {
    if (counts.size() == 20) std::memcpy(&k.CelkemZobr, counts.data(), counts.size());
}
}  // namespace

Status RedisCampaignStore::countClick(std::string_view name, ClickWindow& window,
                                      const std::function<Status(const Kampan&)>& writeLines, Kampan& counted) {
    window.repeated = false;
    for (int round = 0; round < COUNT_ROUNDS; ++round) {
        Snapshot snap;
        Status s = read(snap);
        if (!s.ok()) {
            long index = findIndex(cache_.bytes, name);
            counted = index >= 0 ? recordAt(cache_.bytes, index) : Kampan{};
            terminateFields(counted);
            return s;
        }
        const long index = findIndex(snap.bytes, name);
        if (index < 0) return Status::NotFound(NOT_FOUND, std::string(name));
        Kampan k = recordAt(snap.bytes, index);
        LineCapture lines;
        s = writeLines(k);
        if (!s.ok()) return s;
        int result = 0;
        std::string counts;
        s = count(snap, index, 'C', lines, &window, result, counts);
        if (!s.ok() || result == -2) {
            counted = k;
            terminateFields(counted);
            window.repeated = s.ok();
            return s;
        }
        if (result == 1) {
            counted = k;
            applyCounts(counted, counts);
            return Status::OK();
        }
        if (result < 0) waitBriefly();
    }
    return Status::Error("Not save record clik", std::string(name));
}

// The choice is made on the records this process holds, without asking the
// store first: the count's script checks them against the current records and
// counters, so only a refusal (records changed, a limit reached meanwhile,
// the lock held) or finding nothing to show costs a fresh read. A display is
// then one round trip; the showable records are kept per choice while the
// generation holds (a refused record is found over its limit after the read).
long RedisCampaignStore::draw(DisplayChoice& choice) {
    index_.follow(cache_.gen + "/" + std::to_string(cache_.records()));
    return index_.choose(cache_.bytes, choice, std::time(nullptr));
}

Status RedisCampaignStore::chooseDisplay(DisplayChoice& choice, Kampan& chosen, bool& shown) {
    shown = false;
    Status s = refresh();
    if (!s.ok()) return s;
    const long index = draw(choice);
    if (index < 0) return Status::OK();
    chosen = recordAt(cache_.bytes, index);
    terminateFields(chosen);
    shown = true;
    return Status::OK();
}

Status RedisCampaignStore::countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) {
    shown = false;
    for (int round = 0; round < COUNT_ROUNDS; ++round) {
        const bool fresh = round > 0 || cache_.gen.empty();
        if (fresh) {
            Status s = refresh();
            if (!s.ok()) return s;
        }
        const Snapshot& snap = cache_;
        const long index = draw(choice);
        if (index < 0) {
            if (fresh) return Status::OK();
            continue;
        }
        Kampan k = recordAt(snap.bytes, index);
        LineCapture lines;
        Status s = choice.writeLines(k);
        if (!s.ok()) return s;
        int result = 0;
        std::string counts;
        s = count(snap, index, 'R', lines, nullptr, result, counts);
        if (!s.ok()) return s;
        if (result == 1) {
            counted = k;
            applyCounts(counted, counts);
            if (counts.size() == COUNTS_SIZE)
                std::memcpy(cache_.bytes.data() + static_cast<std::size_t>(index) * KAMPAN_SIZE + COUNTS_AT,
                            counts.data(), COUNTS_SIZE);
            shown = true;
            return Status::OK();
        }
        if (result < 0) waitBriefly();
    }
    return Status::Error("Not save record display", CAMPAIGNS);
}

Status RedisCampaignStore::recentDisplay(std::string_view address, std::string& campaign) {
    campaign.clear();
    std::string key = std::string(NONSSI) + std::string(address);
    Reply r;
    Status s = redis_.command({"GET", key}, r);
    if (s.ok() && r->type == REDIS_REPLY_STRING) campaign.assign(r->str, r->len);
    return s;
}
