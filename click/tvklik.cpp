// tvklik: the target of every banner link. Counts the click in the campaign
// record, appends a click line to the campaign's hit log and redirects the
// browser to the campaign's address.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "click/nonssi.h"
#include "common/cgi.h"
#include "common/kampan.h"
#include "common/kampan_find.h"
#include "common/services.h"
#include "common/settings.h"

namespace {

// Form fields are read with these limits (terminator included).
constexpr int NAME_LIMIT = 50;
constexpr int PAGE_LIMIT = 20;

// Makes sure the hit log can take the click line before the click is counted,
// so a click is never counted without its line and its redirect.
void checkHitLog(const char* campaign) {
    std::string path = hitLogPath(campaign);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) tvChyba2("Not open file", path.c_str());
    ::close(fd);
}

// Raises CelkemKlik of the first record named `campaign` and copies its
// UrlSite into target; with no such record nothing changes.
void countClick(const char* campaign, char* target, std::size_t size) {
    {
        FilePtr probe = openKampan("rb+");  // a missing file stops here, before any change
    }
    checkHitLog(campaign);
    KampanLock lock;
    // Opened again under the lock: the file may have been replaced meanwhile.
    FilePtr f = openKampan("rb+");
    int fd = ::fileno(f.get());
    long index = findKampan(fd, campaign);
    Kampan k;
    if (index < 0 || !readKampanAt(fd, index, k)) return;
    ++k.CelkemKlik;  // wraps from 4294967295 to 0
    copyText(target, size, std::string(k.UrlSite, ::strnlen(k.UrlSite, sizeof k.UrlSite)).c_str());
    if (!writeKampanAt(fd, index, k)) tvSaveLog("ERROR", "Not save record clik", campaign);
}

// A value written into one field of the hit line must not start a new field
// or a new line.
std::string oneField(const char* text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// The header of a redirect must not be split by the target address.
std::string oneLine(const char* text) {
    std::string s;
    for (const char* p = text; *p; ++p)
        if (*p != '\r' && *p != '\n') s += *p;
    return s;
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

    countClick(campaign, target, sizeof target);

    float seconds = static_cast<float>(std::clock() - started) / CLOCKS_PER_SEC;
    writeLogFile(oneField(tvRemoteAddr).c_str(), "-", campaign, 0, oneField(page).c_str(), seconds,
                 'C', oneField(tvHttpReferer).c_str());

    std::fprintf(cgiOut,
                 "Status: 302 Found\n"
                 "Expires: 31 Dec 97\n"
                 "Cache-Control: no-cache, must-revalidate\n"
                 "Pragma: no-cache\n"
                 "Location: %s\n"
                 "\n",
                 oneLine(target).c_str());
    return 0;
}
