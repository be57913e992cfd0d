// What a long-lived display program keeps for the choice: per choice key
// (the request's filters), the records that may be shown while the records
// stay as they are, with their weights and start times. A display draws
// among those that have started and looks at the live counters of the drawn
// record only; one found unable to be shown (a limit reached, by this
// process or another, or its end date passed) is dropped and the draw made
// again, which keeps the draw weighted among the records showable now.
//
// The lists are for one state of the records, named by a stamp the store
// gives (the file store: a generation kept in kampane.lck with the file's
// identity; the shared store: its generation); another stamp forgets them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/campaign_store.h"

class DisplayIndex {
public:
    // Forgets the kept lists unless they were made for this stamp.
    void follow(std::string_view stamp);
    // The index of the record drawn among `records` (whole records, with
    // their counters as they are now), or -1 when none may be shown.
    long choose(std::string_view records, DisplayChoice& choice, int64_t now);

private:
    struct Entry {
        long index;
        uint32_t weight;
        int32_t start;
    };
    std::vector<Entry>& listFor(std::string_view records, const DisplayChoice& choice);

    std::string stamp_;
    std::unordered_map<std::string, std::vector<Entry>> lists_;
};

// The fields of a mapped record that decide a choice, each text ending
// within its field (a copy in `spare` when one does not).
const Kampan& choiceHead(std::string_view records, long index, Kampan& spare);
