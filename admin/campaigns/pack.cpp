// Packing: kampane.dat rewritten without the records marked for deletion;
// their hit logs are archived (with a backup text) or removed.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "admin/front/tervio.h"
#include "common/atomic_file.h"
#include "common/cgi.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

std::string nameOf(const Kampan& k) { return std::string(k.nazev, strnlen(k.nazev, KAMPAN_NAZEV)); }

// ctime text, line feed included.
std::string cas(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    return ctime_r(&tt, buf) ? buf : "\n";
}

template <std::size_t N>
std::string field(const char (&f)[N]) { return std::string(f, strnlen(f, N)); }

void backupText(FILE* out, const Kampan& k, time_t now) {
    const std::string name = nameOf(k);
    std::fprintf(out, "\n------------- %s ------------- %s", name.c_str(), cas(now).c_str());
    std::fprintf(out, "NAME        : %s\n", name.c_str());
    std::fprintf(out, "Last edit   : %s", cas(k.Zmena).c_str());
    std::fprintf(out, "Start       : %s", cas(k.start).c_str());
    std::fprintf(out, "Base on     : %s", cas(k.Vytvoreno).c_str());
    std::fprintf(out, "End         : %lu\n", static_cast<unsigned long>(k.ukoncit));
    std::fprintf(out, "Sort        : %d\n", k.druh);
    std::fprintf(out, "Zone        : %s\n", field(k.zona).c_str());
    std::fprintf(out, "Group       : %s\n", field(k.skupina).c_str());
    std::fprintf(out, "Area        : %s\n", field(k.oblast).c_str());
    std::fprintf(out, "Weight      : %d\n", k.vaha);
    std::fprintf(out, "Show (x)    : %u\n", k.CelkemZobr);
    std::fprintf(out, "Click (x)   : %u\n", k.CelkemKlik);
    std::fprintf(out, "Last show   : %s", cas(k.PosledniZobr).c_str());
    std::fprintf(out, "Max./day    : %u\n", k.MaxDen);
    std::fprintf(out, "Today (x)   : %u\n", k.DnesZobr);
    std::fprintf(out, "Url Site    : %s\n", field(k.UrlSite).c_str());
    std::fprintf(out, "Url Bann.(s): %s\n", field(k.UrlBanners).c_str());
    std::fprintf(out, "SSI width   : %d\n", k.SSISirka);
    std::fprintf(out, "SSI height  : %d\n", k.SSIVyska);
    std::fprintf(out, "SSI border  : %d\n", k.SSIBorder);
    std::fprintf(out, "SSI alt text: %s\n", field(k.SSIAlt).c_str());
    std::fprintf(out, "SSI link txt: %s\n", field(k.SSIText).c_str());
    std::fprintf(out, "SSI text 1  : %s\n", field(k.SSIPredT).c_str());
    std::fprintf(out, "SSI text 2  : %s\n", field(k.SSIZaT).c_str());
    std::fprintf(out, "Raw mode    : (%d)%s\n", k.SSIRawModeAno, field(k.SSIRawMode).c_str());
    std::fprintf(out, "Comment     : %s\n", field(k.poznamka).c_str());
    std::fprintf(out, "E-mail      : %s\n", field(k.email).c_str());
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
    kontrolaAdministratora();
    const bool backup = cgiFormCheckboxSingle("backup_data") == cgiFormSuccess;
    const time_t now = std::time(nullptr);
    std::vector<Kampan> dropped;
    {
        // Clicks wait for the lock, so none is counted into the old file
        // after it has been copied; the new file replaces it in one rename.
        KampanLock lock;
        FilePtr old = openKampan("rb");
        AtomicFile out(kampanPath());
        if (!out.ok())
            tvChyba("Nepodarilo se otevrit soubor obsahujici jednotlive kampane:", kampanPath().c_str());
        Kampan k;
        while (std::fread(&k, 1, KAMPAN_SIZE, old.get()) == KAMPAN_SIZE) {
            if (k.stav_vypnout == 1) {
                dropped.push_back(k);
                continue;
            }
            if (std::fwrite(&k, 1, KAMPAN_SIZE, out.get()) != KAMPAN_SIZE || std::fflush(out.get()) != 0)
                tvChyba("Nepodarilo se zapsat zaznam o kampani:", nameOf(k).c_str());
        }
        if (!out.commit()) tvChyba("Unsuccessful attempt to rename file", kampanPath().c_str());
    }
    // The records are gone for good; what follows is best effort.
    for (const Kampan& k : dropped) {
        const std::string name = nameOf(k);
        if (backup) {
            if (FilePtr text = openFile(std::string(tvIniPathData) + "kampan.back.txt", "a"))
                backupText(text.get(), k, now);
            archiveHitLog(name);
        } else {
            std::remove(hitLogPath(name.c_str()).c_str());
        }
    }
    tvFrSeznam();
}
