// tvklik: the target of every banner link. Appends a click line to the
// campaign's hit log, counts the click in the campaign record and redirects
// the browser to the campaign's address.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "click/nonssi.h"
#include "common/cgi.h"
#include "common/hold_signals.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/kampan_find.h"
#include "common/log_append.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

// Form fields are read with these limits (terminator included).
constexpr int NAME_LIMIT = 50;
constexpr int PAGE_LIMIT = 20;

// The page identifier of the administration's list of banners: a click there
// is the administrator trying a banner, not a visitor.
constexpr const char* LISTING_PAGE = "LISTING";

// Finds the campaign and, for a visitor's click, writes the click line and
// raises CelkemKlik, in that order and under the campaign-file lock with the
// ending signals held, so a click is counted only together with its line. A
// count that cannot be written takes the line back (fatal). Returns false,
// changing nothing, when no campaign has that name; otherwise target gets
// its UrlSite.
bool countClick(const char* campaign, const char* page, std::clock_t started, char* target,
                std::size_t size) {
    {
        FilePtr probe = openKampan("rb+");  // a missing file stops here, before any change
    }
    HoldSignals hold;
    KampanLock lock;
    // Opened again under the lock: the file may have been replaced meanwhile.
    FilePtr f = openKampan("rb+");
    int fd = ::fileno(f.get());
    long index = findKampan(fd, campaign);
    Kampan k;
    if (index < 0 || !readKampanAt(fd, index, k)) return false;
    copyText(target, size, std::string(k.UrlSite, ::strnlen(k.UrlSite, sizeof k.UrlSite)).c_str());
    if (std::strcmp(page, LISTING_PAGE) == 0) return true;

    LineJournal lines;
    float seconds = static_cast<float>(std::clock() - started) / CLOCKS_PER_SEC;
    writeLogFile(tvRemoteAddr, "-", campaign, 0, page, seconds, 'C', tvHttpReferer);
    Kampan counted = k;
    ++counted.CelkemKlik;  // wraps from 4294967295 to 0
    if (!writeCountsAt(fd, index, counted, k)) tvChyba2("Not save record clik", campaign);
    lines.keep();
    return true;
}

}  // namespace

int cgiMain() {
    std::clock_t started = std::clock();
    char campaign[KAMPAN_NAZEV] = "";
    char page[PAGE_LIMIT + 1] = "-";
    char target[KAMPAN_URL + 1] = "http://";

    if (!tvReadConf2()) tvChyba2("Configuration file not found", CONF_FILE);
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    copyText(tvHttpReferer, sizeof tvHttpReferer, tvReadEnv("HTTP_REFERER"));

    cgiFormString("qc", campaign, NAME_LIMIT);
    cgiFormString("qspage", page, PAGE_LIMIT);
    if (page[0] == '\0') copyText(page, sizeof page, "-");

    if (campaign[0] == '\0' &&
        tvNonSsiHledej(tvRemoteAddr, campaign, sizeof campaign) > NONSSI_MAX_STALE)
        tvNonSsiProrezej();

    // A name no campaign has goes to the general address and leaves no file.
    if (!countClick(campaign, page, started, target, sizeof target))
        copyText(target, sizeof target, tvIniGeneralUrl);

    std::fprintf(cgiOut,
                 "Status: 302 Found\n"
                 "Expires: 31 Dec 97\n"
                 "Cache-Control: no-cache, must-revalidate\n"
                 "Pragma: no-cache\n"
                 "Location: %s\n"
                 "\n",
                 headerValue(target).c_str());
    return 0;
}
