// tvbanner: puts one showable campaign on a web page, once per page view.
//
//   <!--#include virtual="/cgi-bin/tvbanner?page=home" -->   HTML fragment
//   <img src="/cgi-bin/tvbanner?mode=img&page=home">          redirect to the image
// (lighttpd runs the fragment through #exec cmd; see docs/embedding.md).
//
// Optional zona, skupina and oblast narrow the choice to exact names;
// charset=utf-8 answers a UTF-8 site (the texts converted from windows-1250,
// an image address percent-encoded as UTF-8). The
// choice and the count happen under the campaign-file lock, so parallel page
// views never pass a display limit or a daily limit and never lose a count.
// Every file is written before the first byte of the answer leaves: a failure
// ends with exit status 1, one ERROR line and no answer at all. A request
// that is no visit (common/visit.h: a robot, HEAD, a prefetch) gets a banner
// chosen the same way, counted nowhere; a HEAD gets the header block alone.
// The image answer also sets the slot cookie (common/slot_cookie.h) that
// gives the click on that slot to the campaign shown.
//
// Request state: tvRemoteAddr and tvHttpReferer are set from the environment
// at the start of every request, and the random generator is seeded anew.
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "banner/tvbanner.h"
#include "common/banner.h"
#include "common/charset.h"
#include "common/cgi.h"
#include "common/campaign_store.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/nonssi_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/slot_cookie.h"
#include "common/visit.h"

namespace {

constexpr const char* NO_CACHE =
    "Expires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\n";

std::mt19937_64 rng;

// Seeded once per process from the kernel's generator: displays started in
// the same second (or clock tick) must not repeat each other's choice.
void seedRandom() {
    uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        try {
            std::random_device rd;
            seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        } catch (...) {
            seed = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull ^
                   (static_cast<uint64_t>(::getpid()) << 20) ^ static_cast<uint64_t>(std::clock());
        }
    }
    rng.seed(seed);
    std::srand(static_cast<unsigned>(seed ^ (seed >> 32)));  // tvPocetBaneru's image pick
}

struct Request {
    bool head = false;            // HEAD: the header block alone
    bool image = false;           // mode=img: answer with a redirect to the image
    bool utf8 = false;            // charset=utf-8: the answer in UTF-8
    char page[21] = "-";          // page identifier, at most 19 characters
    char zona[KAMPAN_ZONA] = "";  // filters; empty = any
    char skupina[KAMPAN_ZONA] = "";
    char oblast[KAMPAN_ZONA] = "";
};

Request readRequest() {
    Request rq;
    rq.head = headRequest();
    char mode[8];
    cgiFormString("mode", mode, sizeof mode);
    rq.image = std::strcmp(mode, "img") == 0;
    char charset[8];
    cgiFormString("charset", charset, sizeof charset);
    rq.utf8 = strcasecmp(charset, "utf-8") == 0 || strcasecmp(charset, "utf8") == 0;
    cgiFormString("page", rq.page, 20);
    if (!rq.page[0]) copyText(rq.page, sizeof rq.page, "-");
    cgiFormString("zona", rq.zona, sizeof rq.zona);
    cgiFormString("skupina", rq.skupina, sizeof rq.skupina);
    cgiFormString("oblast", rq.oblast, sizeof rq.oblast);
    return rq;
}

bool fits(const char* filter, const char (&field)[KAMPAN_ZONA]) {
    return !filter[0] || std::strncmp(filter, field, KAMPAN_ZONA) == 0;
}

// The filters and the image mode: what the records say that does not change
// while they stay as they are.
bool fitsRequest(const Request& rq, const Kampan& k) {
    if (!fits(rq.zona, k.zona) || !fits(rq.skupina, k.skupina) || !fits(rq.oblast, k.oblast)) return false;
    // An image request can only be answered with an image.
    return !rq.image || tvbanner::hasImage(k.UrlBanners);
}

// The weighted random choice among the records that may be shown (the
// store draws among them under the campaign lock), and the lines of its
// display: the display line, in the image mode also the non-SSI line.
class WeightedChoice : public DisplayChoice {
public:
    WeightedChoice(const Request& rq, std::chrono::steady_clock::time_point started) : rq_(rq), started_(started) {}

    std::string key() const override {
        std::string key = rq_.image ? "i" : "f";
        for (const char* filter : {rq_.zona, rq_.skupina, rq_.oblast}) key.append(filter).push_back('\n');
        return key;
    }

    // Showable now ('A'), or once it starts ('W'): its limits and end date
    // are looked at again when it is drawn.
    uint32_t weight(const Kampan& head) const override {
        char code[5];
        tvStavKampane2(code, head);
        if ((code[0] != 'A' && code[0] != 'W') || !fitsRequest(rq_, head)) return 0;
        return head.vaha;
    }

    bool showsNow(const Kampan& head) const override {
        char code[5];
        tvStavKampane2(code, head);
        return code[0] == 'A' && fitsRequest(rq_, head);
    }

    uint64_t draw(uint64_t total) override {
        std::uniform_int_distribution<uint64_t> draw(0, total - 1);
        return draw(rng);
    }

    // The image and the cookie value of a display of k.
    void prepare(const Kampan& k) {
        tvPocetBaneru(k.UrlBanners, image_, 0);
        cookie_ = tvbanner::cookieCount(tvReadEnv("HTTP_COOKIE"), k.nazev) + 1;
    }

    Status writeLines(const Kampan& k) override {
        prepare(k);
        // The request's time so far, from the clock read without a system call.
        float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - started_).count();
        // The integer field carries this visitor's display count.
        Status s = writeLogFile(tvRemoteAddr, image_, k.nazev, cookie_, rq_.page, seconds, 'R', tvHttpReferer);
        if (s.ok() && rq_.image) s = writeNonSsiLog(tvRemoteAddr, k.nazev, rq_.page);
        return s;
    }

    const char* image() const { return image_; }
    int cookie() const { return cookie_; }

private:
    const Request& rq_;
    const std::chrono::steady_clock::time_point started_;
    char image_[KAMPAN_BIG] = "";
    int cookie_ = 0;
};

// A display that is no visit: the same choice over the same records,
// without the lines or the count.
Status chooseUncounted(WeightedChoice& choice, Kampan& k, bool& shown) {
    Status s = campaignStore().chooseDisplay(choice, k, shown);
    if (s.ok() && shown) choice.prepare(k);
    return s;
}

// The clock of the answer, read once per request (a worker serves many):
// its cookies expire from one moment.
int64_t answerNow = 0;
int64_t answerTime() { return answerNow; }

// The campaign cookie: this visitor's displays of it, for a year.
std::string cookieValue(const Kampan& k, int cookie) {
    std::string expires = cookieDatum(answerTime() + COOKIE_LIFETIME);
    return headerValue(k.nazev) + "=" + std::to_string(cookie) + "; expires=" + expires;
}

// The slot cookie: which campaign this slot (page identifier) showed, for
// the click program only and for an hour.
std::string slotCookie(const Kampan& k, const char* page) {
    std::string cookie = slotCookieName(page) + "=" + k.nazev + "; Max-Age=" + std::to_string(SLOT_COOKIE_LIFETIME) +
                         "; expires=" + cookieDatum(answerTime() + SLOT_COOKIE_LIFETIME);
    std::string path = slotCookiePath(tvIniTvklikPath);
    return path.empty() ? cookie : cookie + "; Path=" + path;
}

// Header block of a fragment served as a CGI answer of its own (the server
// does not add one): 200 with the campaign cookie when cookies are on.
void fragmentHeader(const Request& rq, const Kampan* k, int cookie) {
    if (k) std::fprintf(cgiOut, "Set-Cookie: %s\n", cookieValue(*k, cookie).c_str());
    std::fprintf(cgiOut, "Content-type: text/html%s\n", rq.utf8 ? "; charset=utf-8" : "");
    std::fputs(NO_CACHE, cgiOut);
    std::fprintf(cgiOut, "\n");
}

// The image mode's answer: a redirect, with the campaign and slot cookies
// when a campaign is shown.
void redirect(const Request& rq, const char* location, const Kampan* k, int cookie) {
    std::fprintf(cgiOut, "Status: 302 Found\n");
    std::fputs(NO_CACHE, cgiOut);
    if (k) {
        std::fprintf(cgiOut, "Set-Cookie: %s\n", cookieValue(*k, cookie).c_str());
        if (slotCookieValueFits(k->nazev)) std::fprintf(cgiOut, "Set-Cookie: %s\n", slotCookie(*k, rq.page).c_str());
    }
    std::string target = rq.utf8 ? cp1250UrlToUtf8(location) : headerValue(location);
    std::fprintf(cgiOut, "Location: %s\n\n", target.c_str());
}

// A fragment in the charset the site asked for; none for a HEAD.
void writeFragment(const Request& rq, const std::string& fragment) {
    if (rq.head) return;
    std::fputs((rq.utf8 ? cp1250ToUtf8(fragment) : fragment).c_str(), cgiOut);
}

void answerBanner(const Request& rq, const Kampan& k, const char* image, int cookie) {
    if (rq.image) {
        redirect(rq, image, &k, cookie);
        return;
    }
    if (!tvIniHttpHl) fragmentHeader(rq, tvIniCookies ? &k : nullptr, cookie);
    writeFragment(rq, bannerFragment(image, k, rq.page));
}

void answerBackup(const Request& rq) {
    if (rq.image) {
        redirect(rq, tvIniGeneralUrl, nullptr, 0);
        return;
    }
    if (!tvIniHttpHl) fragmentHeader(rq, nullptr, 0);
    writeFragment(rq, std::string(tvIniGeneralBanner) + "\n");
}

}  // namespace

const ProgramDescription PROGRAM{{
    .program = "tvbanner",
    .about = "Shows a banner on a web page (an SSI fragment, or a redirect to the image with mode=img): a CGI "
             "program, or a FastCGI worker when started by a FastCGI server or with --listen.\n",
}};

int cgiMain() {
    const auto started = std::chrono::steady_clock::now();
    answerNow = std::time(nullptr);
    static const bool seeded = (seedRandom(), true);  // a worker keeps its generator
    (void)seeded;
    if (!tvReadConf2()) tvChyba2("Configuration file not found", confPath().c_str());
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    copyText(tvHttpReferer, sizeof tvHttpReferer, tvReadEnv("HTTP_REFERER"));
    const Request rq = readRequest();

    // The choice, its lines and its count are written before the first byte
    // of the answer: a failure ends with no answer at all.
    WeightedChoice choice(rq, started);
    Kampan k;
    bool shown = false;
    Status s = !countedVisit() ? chooseUncounted(choice, k, shown) : campaignStore().countDisplay(choice, k, shown);
    if (storeUnreachable(s)) {
        // The backup banner, and nothing counted.
        tvSaveLog("ERROR", s.message().c_str(), s.detail().c_str());
        shown = false;
    } else if (!s.ok()) {
        tvChyba2(s.message().c_str(), s.detail().c_str());
    }
    if (shown) answerBanner(rq, k, choice.image(), choice.cookie());
    else answerBackup(rq);
    // The image mode's nonssi.log is kept bounded by the displays too, with
    // no lock held here: clicks that carry the slot cookie never prune it.
    if (rq.image && !campaignStore().keepsRecentDisplays()) pruneNonSsiLog(NonSsiPrune::whenDue);
    return 0;
}
