// tvklik: the target of every banner link. Appends a click line to the
// campaign's hit log, counts the click in the campaign record and redirects
// the browser to the campaign's address.
//
// A click without a campaign name (the image-and-link embedding) goes to the
// campaign named by the slot cookie of its page identifier, which the image
// answer of tvbanner set (common/slot_cookie.h); without that cookie, to the
// campaign that nonssi.log last recorded for the visitor's address.
//
// A request that is no visit (common/visit.h: a robot, HEAD, a prefetch),
// the administration's list of banners and a repeated click within the
// configured window are redirected uncounted.
//
// Request state: tvRemoteAddr and tvHttpReferer are set from the environment
// at the start of every request; nothing else outlives one.
#include <cstring>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "click/nonssi.h"
#include "common/cgi.h"
#include "common/campaign_store.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/slot_cookie.h"
#include "common/visit.h"

namespace {

// Form fields are read with these limits (terminator included).
constexpr int NAME_LIMIT = 50;
constexpr int PAGE_LIMIT = 20;

// The page identifier of the administration's list of banners: a click there
// is the administrator trying a banner, not a visitor.
constexpr const char* LISTING_PAGE = "LISTING";

// Finds the campaign and, for a click that counts, has the store write the
// click line and raise CelkemKlik together (common/campaign_store.h), unless
// the visitor's last counted click on it is within the window. The target
// gets the campaign's UrlSite; NotFound (nothing changed) when no campaign
// has that name.
Status countClick(const char* campaign, const char* page, bool counts, std::chrono::steady_clock::time_point started,
                  char* target,
                  std::size_t size) {
    Kampan k{};
    Status s;
    if (!counts) {
        s = campaignStore().find(campaign, k);
    } else {
        ClickWindow window{tvRemoteAddr, tvIniOknoKliku, std::time(nullptr)};
        s = campaignStore().countClick(campaign, window, [&](const Kampan&) {
            // The request's time so far, from the clock read without a system call.
            float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
            return writeLogFile(tvRemoteAddr, "-", campaign, 0, page, seconds, 'C', tvHttpReferer);
        }, k);
    }
    // An unreachable store still leaves the record this process last knew.
    if (s.ok() || (storeUnreachable(s) && k.nazev[0]))
        copyText(target, size, std::string(k.UrlSite, ::strnlen(k.UrlSite, sizeof k.UrlSite)).c_str());
    return s;
}

// The campaign the slot cookie of this page identifier names, when a
// campaign of that name exists.
std::optional<std::string> slotCampaign(const char* page) {
    std::optional<std::string_view> named = cookieValueOf(tvReadEnv("HTTP_COOKIE"), slotCookieName(page));
    if (!named || named->empty() || named->size() >= KAMPAN_NAZEV) return std::nullopt;
    Kampan k;
    if (!campaignStore().find(*named, k).ok()) return std::nullopt;
    return std::string(*named);
}

// Ends the request with the failure's ERROR line (exit status 1, no answer).
void stopOn(const Status& s) {
    if (!s.ok()) tvChyba2(s.message().c_str(), s.detail().c_str());
}

}  // namespace

const ProgramDescription PROGRAM{{
    .program = "tvklik",
    .about = "Counts a click on a banner and sends the visitor on to the campaign's site: a CGI program, or a "
             "FastCGI worker when started by a FastCGI server or with --listen.\n",
}};

int cgiMain() {
    const auto started = std::chrono::steady_clock::now();
    char campaign[KAMPAN_NAZEV] = "";
    char page[PAGE_LIMIT + 1] = "-";
    char target[KAMPAN_URL + 1] = "http://";

    if (!tvReadConf2()) tvChyba2("Configuration file not found", confPath().c_str());
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    copyText(tvHttpReferer, sizeof tvHttpReferer, tvReadEnv("HTTP_REFERER"));

    cgiFormString("qc", campaign, NAME_LIMIT);
    cgiFormString("qspage", page, PAGE_LIMIT);
    if (page[0] == '\0') copyText(page, sizeof page, "-");

    Status counted;
    if (campaign[0] == '\0') {
        if (std::optional<std::string> slot = slotCampaign(page)) {
            copyText(campaign, sizeof campaign, slot->c_str());
        } else if (campaignStore().keepsRecentDisplays()) {
            std::string shown;
            counted = campaignStore().recentDisplay(tvRemoteAddr, shown);
            copyText(campaign, sizeof campaign, shown.c_str());
        } else {
            unsigned stale = 0;
            stopOn(tvNonSsiHledej(tvRemoteAddr, campaign, sizeof campaign, stale));
            if (stale > NONSSI_MAX_STALE) tvNonSsiProrezej();
        }
    }

    // A name no campaign has goes to the general address and leaves no file.
    const bool counts = std::strcmp(page, LISTING_PAGE) != 0 && countedVisit();
    if (counted.ok()) counted = countClick(campaign, page, counts, started, target, sizeof target);
    else copyText(target, sizeof target, tvIniGeneralUrl);
    if (counted.isNotFound()) {
        copyText(target, sizeof target, tvIniGeneralUrl);
    } else if (storeUnreachable(counted)) {
        // Redirected all the same; nothing was counted.
        tvSaveLog("ERROR", counted.message().c_str(), counted.detail().c_str());
        if (std::strcmp(target, "http://") == 0) copyText(target, sizeof target, tvIniGeneralUrl);
    } else {
        stopOn(counted);
    }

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
