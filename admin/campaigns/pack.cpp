// Packing: kampane.dat rewritten without the records marked for deletion;
// their hit logs are archived (with a backup text) or removed.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "admin/campaigns/fields.h"
#include "admin/front/tervio.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// ctime text, line feed included.
std::string cas(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    return ctime_r(&tt, buf) ? buf : "\n";
}

// One campaign in the backup text: its heading, then a line per field of
// the field table ("Label: value"); a time is its ctime text (line feed
// included), a flag "(n)" followed by the field after it.
void backupText(FILE* out, const Kampan& k, time_t now) {
    std::fprintf(out, "\n------------- %s ------------- %s", kampanName(k).c_str(), cas(now).c_str());
    for (const CampaignField& f : campaignFields()) {
        if (!f.backup) continue;
        if (f.backup[0]) std::fprintf(out, "%s: ", f.backup);
        switch (f.kind) {
            case FieldKind::text: std::fprintf(out, "%s\n", fieldText(k, f).c_str()); break;
            case FieldKind::time: std::fputs(cas(fieldNumber(k, f)).c_str(), out); break;
            case FieldKind::flag: std::fprintf(out, "(%lld)", static_cast<long long>(fieldNumber(k, f))); break;
            default: std::fprintf(out, "%lld\n", static_cast<long long>(fieldNumber(k, f))); break;
        }
    }
}

// NAME.hit becomes NAME.hit.bak; an older archive of a reused name gets the
// new log appended, so nothing of it is lost. Best effort throughout.
void archiveHitLog(const std::string& name) {
    const std::string hit = hitLogPath(name.c_str());
    const std::string bak = hit + ".bak";
    if (!tvFileExist(bak)) {
        std::rename(hit.c_str(), bak.c_str());
        return;
    }
    FilePtr in = openFile(hit, "rb");
    if (!in) return;
    FilePtr out = openFile(bak, "ab");
    if (!out) return;
    char buf[65536];
    bool ok = true;
    std::size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in.get())) > 0)
        ok = std::fwrite(buf, 1, n, out.get()) == n;
    ok = ok && !std::ferror(in.get());
    ok = std::fclose(out.release()) == 0 && ok;
    if (ok) std::remove(hit.c_str());
}

}  // namespace

void tvPackKampan() {
    const bool backup = cgiFormCheckboxSingle("backup_data") == cgiFormSuccess;
    const time_t now = std::time(nullptr);
    std::vector<Kampan> dropped;
    // Under the campaign lock, replaced in one rename (common/file_store.cpp).
    stopOnError(campaignStore().pack([](const Kampan& k) { return k.stav_vypnout != 1; }, dropped));
    // The records are gone for good; what follows is best effort.
    for (const Kampan& k : dropped) {
        const std::string name = kampanName(k);
        if (backup) {
            if (FilePtr text = openFile(std::string(tvIniPathData) + "kampan.back.txt", "a"))
                backupText(text.get(), k, now);
            archiveHitLog(name);
        } else {
            std::remove(hitLogPath(name.c_str()).c_str());
        }
    }
    const std::size_t n = dropped.size();
    std::string notice = "No campaign is marked for deletion; nothing removed";
    if (n > 0) {
        notice = std::to_string(n) + (n == 1 ? " campaign removed" : " campaigns removed");
        if (backup) notice += "; backup written";
    }
    tvOznamit(notice);
    tvFrSeznam();
}
