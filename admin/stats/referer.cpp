// Referer statistics: clicks per referring address and displays, clicks and
// click ratio per page identifier.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

constexpr std::size_t KEY = 255;       // bytes of a key buffer, terminator included
constexpr std::size_t SLOTS = 999;     // keys ever tallied; later new keys are left out
constexpr std::size_t INDEX = 8192;    // hash index size, a power of two well above SLOTS

// A key's counters; the key's bytes follow right behind them, so a lookup
// and its count touch one cache line.
struct Slot {
    uint32_t clicks;
    uint32_t displays;
    uint32_t refererAt;  // page table: where the first referer a click came from is kept
    uint8_t keyLen;
    uint8_t refererLen;

    std::string_view keyText() const { return {reinterpret_cast<const char*>(this) + sizeof(Slot), keyLen}; }
};
static_assert(sizeof(Slot) % 8 == 0);

// Each 8-byte word is mixed on its own, with its position, and the results
// summed: the words' multiplications run side by side, not one after another.
uint64_t hashKey(std::string_view k) {
    const std::size_t n = k.size();
    uint64_t h = n * 0x9e3779b97f4a7c15ull;
    auto mix = [&h](uint64_t word, std::size_t at) {
        const uint64_t m = (word + at * 0x9e3779b97f4a7c15ull) * 0xff51afd7ed558ccdull;
        h += m ^ (m >> 32);
    };
    auto load = [&k](std::size_t at, std::size_t bytes) {
        uint64_t word = 0;
        std::memcpy(&word, k.data() + at, bytes);  // fixed sizes only: plain loads
        return word;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) mix(load(i, 8), i);
    // The last bytes: read the line's last 8 (or 4) bytes again, overlapping,
    // rather than copy a short piece.
    const std::size_t rest = n - i;
    if (rest == 0) {
    } else if (n >= 8) {
        mix(load(n - 8, 8) >> (8 * (8 - rest)), i);
    } else if (n >= 4) {
        mix(load(0, 4) | load(n - 4, 4) << 32, i);
    } else {
        mix(static_cast<unsigned char>(k[0]) | static_cast<uint64_t>(static_cast<unsigned char>(k[n / 2])) << 8 |
                static_cast<uint64_t>(static_cast<unsigned char>(k[n - 1])) << 16,
            i);
    }
    // Short keys differ in few bits: spread every bit over the low ones used.
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

bool sameBytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

// Slots packed one after another in order of the key's first appearance
// (the most any key needs is reserved up front), found through a hash index
// so a line costs one lookup however many keys there are.
class Tally {
public:
    Tally() : records_(new uint64_t[SLOTS * WORDS_MAX]), referers_(new char[SLOTS * (KEY - 1)]) {}

    // The slot of the key, a new one for a new key; null once all are taken.
    Slot* find(std::string_view key) {
        key = key.substr(0, KEY - 1);
        const uint64_t hash = hashKey(key);
        // An entry holds the slot's place + 1 and, above it, 16 bits of the
        // hash, so other keys are passed over without reading their slots.
        const uint32_t tag = static_cast<uint32_t>(hash >> 48) << 16;
        std::size_t h = hash & (INDEX - 1);
        for (;; h = (h + 1) & (INDEX - 1)) {
            const uint32_t e = index_[h];
            if (e == 0) break;
            if ((e & 0xFFFF0000u) != tag) continue;
            Slot& s = at((e & 0xFFFFu) - 1);
            if (s.keyLen == key.size() && sameBytes(s.keyText().data(), key.data(), key.size())) return &s;
        }
        if (used_ == SLOTS) return nullptr;
        Slot* s = new (records_.get() + top_) Slot{0, 0, 0, static_cast<uint8_t>(key.size()), 0};
        std::memcpy(reinterpret_cast<char*>(s) + sizeof(Slot), key.data(), key.size());
        order_[used_++] = static_cast<uint16_t>(top_);
        index_[h] = tag | static_cast<uint32_t>(top_ + 1);
        top_ += (sizeof(Slot) + key.size() + 7) / 8;
        return s;
    }

    void remember(Slot& s, std::string_view referer) {
        referer = referer.substr(0, KEY - 1);
        std::memcpy(referers_.get() + refererTop_, referer.data(), referer.size());
        s.refererAt = static_cast<uint32_t>(refererTop_);
        s.refererLen = static_cast<uint8_t>(referer.size());
        refererTop_ += referer.size();
    }
    std::string_view referer(const Slot& s) const { return {referers_.get() + s.refererAt, s.refererLen}; }

    std::size_t size() const { return used_; }
    const Slot& operator[](std::size_t i) const { return at(order_[i]); }

private:
    static constexpr std::size_t WORDS_MAX = (sizeof(Slot) + KEY - 1 + 7) / 8;
    static_assert(SLOTS * WORDS_MAX < 0xFFFF, "a slot's place fits the index entry");

    Slot& at(std::size_t word) const { return *reinterpret_cast<Slot*>(records_.get() + word); }

    std::unique_ptr<uint64_t[]> records_;
    std::unique_ptr<char[]> referers_;
    std::size_t top_ = 0;          // words of records_ in use
    std::size_t refererTop_ = 0;
    std::size_t used_ = 0;
    uint16_t order_[SLOTS];
    uint32_t index_[INDEX] = {};
};

void count(Slot& s, char type) {
    if (type == 'C') ++s.clicks;
    else if (type == 'R') ++s.displays;
}

// A cell with the text (escaped), linked to target when it is a link.
void linkCell(const char* cellAttributes, std::string_view target, const std::string& text) {
    if (tvJeOdkaz(target))
        std::fprintf(cgiOut, "<td%s><a href=\"%s\">%s</a></td>\n", cellAttributes, htmlEsc(target).c_str(),
                     text.c_str());
    else
        std::fprintf(cgiOut, "<td%s>%s</td>\n", cellAttributes, text.c_str());
}

void refererTable(const Tally& referers) {
    std::fprintf(cgiOut, "<table border=\"1\" cellspacing=\"8\">\n");
    std::fprintf(cgiOut, "<tr><th>REFERER</th><th>C</th></th></tr>\n");
    for (std::size_t i = 0; i < referers.size(); ++i) {
        const Slot& s = referers[i];
        if (s.clicks == 0) continue;
        std::fprintf(cgiOut, "<tr style=\"font-size: x-small;\">\n");
        linkCell("", s.keyText(), htmlEsc(s.keyText()));
        std::fprintf(cgiOut, "<td>%u</td>\n</tr>\n", s.clicks);
    }
    std::fprintf(cgiOut, "</table>\n");
}

void pageTable(const Tally& pages) {
    std::fprintf(cgiOut, "<table border=\"1\" cellspacing=\"8\">\n");
    std::fprintf(cgiOut, "<tr><th>PAGE</th><th>R</th><th>C</th><th>Ratio %%</th></tr>\n");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Slot& s = pages[i];
        if (s.clicks == 0) continue;
        std::fprintf(cgiOut, "<tr align=\"center\" style=\"font-size: x-small;\">\n");
        linkCell(" align=\"left\"", pages.referer(s), htmlEsc(s.keyText()));
        std::fprintf(cgiOut, "<td>%9.0u</td>\n<td>%9.0u</td>\n", s.displays, s.clicks);
        if (s.displays)
            std::fprintf(cgiOut, "<td>%3.2f</td>\n", s.clicks / (s.displays * 0.01));
        else
            std::fprintf(cgiOut, "<td> - </td>\n");
        std::fprintf(cgiOut, "</tr>\n");
    }
    std::fprintf(cgiOut, "</table>\n");
}

}  // namespace

void tvLogReferer() {
    const std::string name = tvStatKampan();
    const int n = tvCtiDny("KolikDnuZpet", MAX_DNU);
    tvHlavicka("Daily Statistics", "");
    std::fprintf(cgiOut, "<h2>%s [%d]</h2>\n", htmlEsc(name).c_str(), n);
    tlacitkaForLogFile(name.c_str());
    std::fprintf(cgiOut, "<h3> REFERER: </h2>\n");

    // Both tables come from one reading of the log, line by line in its order.
    const std::string path = hitLogPath(name.c_str());
    LogReader log(path);
    if (!log.opened()) tvLogChybi(path);
    const Obdobi period(n);
    log.startAt(tvLogZacatek(path, period.firstSecond()));
    auto referers = std::make_unique<Tally>();
    auto pages = std::make_unique<Tally>();
    LogPohled v;
    std::string_view line;
    while (log.next(line)) {
        tvLogRozdel(line, v);
        if (period.row(v.Cas) < 0) continue;
        if (!v.Referer.empty()) {
            if (Slot* s = referers->find(v.Referer)) count(*s, v.Typ);
        }
        if (!v.Stranka.empty()) {
            if (Slot* s = pages->find(v.Stranka)) {
                if (s->refererLen == 0 && v.Typ == 'C' && !v.Referer.empty()) pages->remember(*s, v.Referer);
                count(*s, v.Typ);
            }
        }
    }

    refererTable(*referers);
    std::fprintf(cgiOut, "<h3> PAGE: </h2>\n");
    pageTable(*pages);
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvLogReferer");
}
