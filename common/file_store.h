// The campaign store over kampane.dat in the data directory (record layout:
// common/kampan.h). Every read-modify-write and append holds an exclusive
// lock on kampane.lck beside it; readers need none, because records are only
// ever replaced whole in place, appended on a record boundary, or the whole
// file is replaced by a rename (packing). The paths follow tvIniPathData at
// every call. The display and the click keep the file's descriptor and
// mapping from one request to the next, and the display the showable records
// per choice (common/display_index.h), while the stamp in kampane.lck says
// the records are as they were (a change other than a count raises it).
#pragma once

#include "common/campaign_store.h"

class FileCampaignStore : public CampaignStore {
public:
    Status scan(const std::function<void(const Kampan&)>& visit, bool* empty = nullptr) override;
    Status find(std::string_view name, Kampan& out) override;
    Status append(const Kampan& record, int* sameName = nullptr) override;
    Status edit(std::string_view name, const std::function<void(Kampan&)>& change,
                int* sameName = nullptr) override;
    Status editAll(const std::function<bool(Kampan&)>& change) override;
    Status pack(const std::function<bool(const Kampan&)>& keep, std::vector<Kampan>& dropped) override;
    Status countClick(std::string_view name, ClickWindow& window,
                      const std::function<Status(const Kampan&)>& writeLines, Kampan& counted) override;
    Status chooseDisplay(DisplayChoice& choice, Kampan& chosen, bool& shown) override;
    Status countDisplay(DisplayChoice& choice, Kampan& counted, bool& shown) override;
};
