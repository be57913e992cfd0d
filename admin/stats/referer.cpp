// Referer statistics: clicks per referring address and displays, clicks and
// click ratio per page identifier.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

constexpr std::size_t KEY = 255;       // bytes of a key, terminator included
constexpr std::size_t SLOTS = 999;     // keys ever tallied; later new keys are left out
constexpr std::size_t INDEX = 2048;    // hash index size, a power of two above 2 * SLOTS

struct Slot {
    char key[KEY];
    std::size_t keyLen;
    char referer[KEY];  // page table: the first referer a click came from
    uint32_t clicks;
    uint32_t displays;
};

// Keeps at most KEY - 1 bytes, as a 255-byte buffer does; the length kept.
std::size_t keep(char (&buffer)[KEY], std::string_view text) {
    std::size_t n = text.size() < KEY - 1 ? text.size() : KEY - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// Slots in order of the key's first appearance, found through a hash index
// so a line costs one lookup however many keys there are.
class Tally {
public:
    Tally() : slots_(new Slot[SLOTS]) {
        for (int16_t& e : index_) e = -1;
    }

    // The slot of the key, a new one for a new key; null once all are taken.
    Slot* find(std::string_view key) {
        if (key.size() > KEY - 1) key = key.substr(0, KEY - 1);
        std::size_t h = std::hash<std::string_view>{}(key) & (INDEX - 1);
        for (;; h = (h + 1) & (INDEX - 1)) {
            int16_t e = index_[h];
            if (e < 0) break;
            Slot& s = slots_[static_cast<std::size_t>(e)];
            if (std::string_view(s.key, s.keyLen) == key) return &s;
        }
        if (used_ == SLOTS) return nullptr;
        Slot& s = slots_[used_];
        s.keyLen = keep(s.key, key);
        s.referer[0] = '\0';
        s.clicks = s.displays = 0;
        index_[h] = static_cast<int16_t>(used_++);
        return &s;
    }

    const Slot* begin() const { return slots_.get(); }
    const Slot* end() const { return slots_.get() + used_; }

private:
    std::unique_ptr<Slot[]> slots_;
    std::size_t used_ = 0;
    int16_t index_[INDEX];
};

void count(Slot& s, char type) {
    if (type == 'C') ++s.clicks;
    else if (type == 'R') ++s.displays;
}

void refererTable(const Tally& referers) {
    std::fprintf(cgiOut, "<table border=\"1\" cellspacing=\"8\">\n");
    std::fprintf(cgiOut, "<tr><th>REFERER</th><th>C</th></th></tr>\n");
    for (const Slot& s : referers) {
        if (s.clicks == 0) continue;
        const std::string ref = htmlEsc(s.key);
        std::fprintf(cgiOut, "<tr style=\"font-size: x-small;\">\n");
        if (tvJeOdkaz(s.key))
            std::fprintf(cgiOut, "<td><a href=\"%s\">%s</a></td>\n", ref.c_str(), ref.c_str());
        else
            std::fprintf(cgiOut, "<td>%s</td>\n", ref.c_str());
        std::fprintf(cgiOut, "<td>%u</td>\n</tr>\n", s.clicks);
    }
    std::fprintf(cgiOut, "</table>\n");
}

void pageTable(const Tally& pages) {
    std::fprintf(cgiOut, "<table border=\"1\" cellspacing=\"8\">\n");
    std::fprintf(cgiOut, "<tr><th>PAGE</th><th>R</th><th>C</th><th>Ratio %%</th></tr>\n");
    for (const Slot& s : pages) {
        if (s.clicks == 0) continue;
        const std::string page = htmlEsc(s.key);
        std::fprintf(cgiOut, "<tr align=\"center\" style=\"font-size: x-small;\">\n");
        if (tvJeOdkaz(s.referer))
            std::fprintf(cgiOut, "<td align=\"left\"><a href=\"%s\">%s</a></td>\n", htmlEsc(s.referer).c_str(),
                         page.c_str());
        else
            std::fprintf(cgiOut, "<td align=\"left\">%s</td>\n", page.c_str());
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
    Tally referers, pages;
    LogPohled v;
    std::string_view line;
    while (log.next(line)) {
        tvLogRozdel(line, v);
        if (!tvVObdobi(tvDenIndex(v.Cas, std::time(nullptr)), n)) continue;
        if (!v.Referer.empty()) {
            if (Slot* s = referers.find(v.Referer)) count(*s, v.Typ);
        }
        if (!v.Stranka.empty()) {
            if (Slot* s = pages.find(v.Stranka)) {
                if (!s->referer[0] && v.Typ == 'C' && !v.Referer.empty()) keep(s->referer, v.Referer);
                count(*s, v.Typ);
            }
        }
    }

    refererTable(referers);
    std::fprintf(cgiOut, "<h3> PAGE: </h2>\n");
    pageTable(pages);
    tlacitkaForLogFile(name.c_str());
    tvPaticka("tvLogReferer");
}
