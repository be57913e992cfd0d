/*
 * Draws a record among mapped campaign records, weighted, keeping per choice key the indexes that
 * have a non-zero weight. choose reuses or builds that list through listFor, sums the weights of
 * started entries and walks the list to the entry the draw falls in. An entry whose record cannot
 * be shown now is erased and the draw made again. follow drops every list when the stamp changes.
 */
#include "common/display_index.h"

#include <cstddef>
#include <cstring>

namespace {

// Filters are request input: a flood of different ones must not grow a
// worker without bound.
constexpr std::size_t MAX_KEYS = 256;

// Mapped records start on a page, so each is aligned as a Kampan.
static_assert(KAMPAN_SIZE % alignof(Kampan) == 0);

}  // namespace

const Kampan& choiceHead(std::string_view records, long index, Kampan& spare) {
    const char* record = records.data() + static_cast<std::size_t>(index) * KAMPAN_SIZE;
    const auto* mapped = reinterpret_cast<const Kampan*>(record);
    // The mapped record is returned only when every checked field already ends in NUL. Otherwise
    // the bytes up to the end of UrlBanners are copied to spare and those last bytes set to NUL.
    if (!mapped->zona[KAMPAN_ZONA - 1] && !mapped->skupina[KAMPAN_ZONA - 1] && !mapped->oblast[KAMPAN_ZONA - 1] &&
        !mapped->UrlBanners[KAMPAN_BIG - 1])
        return *mapped;
    std::memcpy(&spare, record, offsetof(Kampan, UrlBanners) + KAMPAN_BIG);
    spare.zona[KAMPAN_ZONA - 1] = spare.skupina[KAMPAN_ZONA - 1] = spare.oblast[KAMPAN_ZONA - 1] = '\0';
    spare.UrlBanners[KAMPAN_BIG - 1] = '\0';
    return spare;
}

void DisplayIndex::follow(std::string_view stamp) {
    if (stamp == stamp_) return;
    stamp_.assign(stamp);
    lists_.clear();
}

std::vector<DisplayIndex::Entry>& DisplayIndex::listFor(std::string_view records, const DisplayChoice& choice) {
    std::string key = choice.key();
    auto found = lists_.find(key);
    if (found != lists_.end()) return found->second;
    // At MAX_KEYS every list is dropped, not only one.
    if (lists_.size() >= MAX_KEYS) lists_.clear();
    std::vector<Entry>& list = lists_[std::move(key)];
    Kampan spare{};
    const long count = static_cast<long>(records.size() / KAMPAN_SIZE);
    for (long i = 0; i < count; ++i) {
        const Kampan& head = choiceHead(records, i, spare);
        if (const uint32_t weight = choice.weight(head)) list.push_back({i, weight, head.start});
    }
    return list;
}

long DisplayIndex::choose(std::string_view records, DisplayChoice& choice, int64_t now) {
    std::vector<Entry>& list = listFor(records, choice);
    const long count = static_cast<long>(records.size() / KAMPAN_SIZE);
    Kampan spare{};
    for (;;) {
        uint64_t total = 0;
        for (const Entry& e : list)
            if (e.start <= now) total += e.weight;
        if (total == 0) return -1;
        uint64_t r = choice.draw(total);
        auto drawn = list.begin();
        for (; drawn != list.end(); ++drawn) {
            if (drawn->start > now) continue;
            // Example: with weights 3 and 5, total 8, a draw of 4 passes the first entry, leaving
            // 1, and stops in the second.
            if (r < drawn->weight) break;
            r -= drawn->weight;
        }
        if (drawn == list.end()) return -1;  // a draw out of range
        // An index beyond the current records also loses its entry.
        if (drawn->index < count && choice.showsNow(choiceHead(records, drawn->index, spare))) return drawn->index;
        list.erase(drawn);
    }
}
