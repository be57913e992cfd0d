// tvbanner: puts one showable campaign on a web page, once per page view.
//
//   <!--#include virtual="/cgi-bin/tvbanner?page=home" -->   HTML fragment
//   <img src="/cgi-bin/tvbanner?mode=img&page=home">          redirect to the image
// (lighttpd runs the fragment through #exec cmd; see docs/embedding.md).
//
// Optional zona, skupina and oblast narrow the choice to exact names. The
// choice and the count happen under the campaign-file lock, so parallel page
// views never pass a display limit or a daily limit and never lose a count.
// Every file is written before the first byte of the answer leaves: a failure
// ends with exit status 1, one ERROR line and no answer at all.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "banner/tvbanner.h"
#include "common/banner.h"
#include "common/cgi.h"
#include "common/hold_signals.h"
#include "common/html.h"
#include "common/kampan.h"
#include "common/kampan_find.h"
#include "common/log_append.h"
#include "common/services.h"
#include "common/settings.h"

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
    bool image = false;           // mode=img: answer with a redirect to the image
    char page[21] = "-";          // page identifier, at most 19 characters
    char zona[KAMPAN_ZONA] = "";  // filters; empty = any
    char skupina[KAMPAN_ZONA] = "";
    char oblast[KAMPAN_ZONA] = "";
};

Request readRequest() {
    Request rq;
    char mode[8];
    cgiFormString("mode", mode, sizeof mode);
    rq.image = std::strcmp(mode, "img") == 0;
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

bool wanted(const Request& rq, const Kampan& k) {
    char code[5];
    tvStavKampane2(code, k);
    if (code[0] != 'A') return false;
    if (!fits(rq.zona, k.zona) || !fits(rq.skupina, k.skupina) || !fits(rq.oblast, k.oblast))
        return false;
    // An image request can only be answered with an image.
    return !rq.image || tvbanner::hasImage(k.UrlBanners);
}

// The whole records of kampane.dat, mapped for one scan.
// The fields that decide the choice: everything up to the banner list.
constexpr std::size_t CHOICE_HEAD = offsetof(Kampan, UrlBanners) + KAMPAN_BIG;

void readChoiceHead(std::string_view records, std::size_t i, Kampan& k) {
    std::memcpy(&k, records.data() + i * KAMPAN_SIZE, CHOICE_HEAD);
    k.zona[KAMPAN_ZONA - 1] = k.skupina[KAMPAN_ZONA - 1] = k.oblast[KAMPAN_ZONA - 1] = '\0';
    k.UrlBanners[KAMPAN_BIG - 1] = '\0';
}

// Chooses a campaign at random, weighted by vaha, from the open campaign file
// (the caller holds the lock); `index` is its record. False when nothing may
// be shown.
bool choose(const Request& rq, FILE* f, long& index, Kampan& chosen) {
    std::vector<long> where;
    std::vector<uint32_t> weights;
    uint64_t total = 0;
    {
        struct stat st{};
        if (::fstat(fileno(f), &st) != 0) tvChyba2("Not read record display", kampanPath().c_str());
        const std::size_t count = static_cast<std::size_t>(st.st_size) / KAMPAN_SIZE;
        ReadOnlyMap map(fileno(f), count * KAMPAN_SIZE, false);
        std::string_view records = map.view();
        for (std::size_t i = 0; i < records.size() / KAMPAN_SIZE; ++i) {
            readChoiceHead(records, i, chosen);
            if (!wanted(rq, chosen)) continue;
            where.push_back(static_cast<long>(i));
            weights.push_back(chosen.vaha);
            total += chosen.vaha;
        }
    }
    if (where.empty()) return false;

    std::uniform_int_distribution<uint64_t> draw(0, total - 1);
    index = where[tvbanner::pickWeighted(weights, draw(rng))];
    if (!readKampanAt(fileno(f), index, chosen)) tvChyba2("Not read record display", kampanPath().c_str());
    return true;
}

// The answer is collected in memory and sent only when it is complete, so a
// fatal stop on the way (the non-SSI log of the image mode) sends nothing.
class Answer {
public:
    Answer() : saved_(cgiOut) {
        mem_ = open_memstream(&buf_, &size_);
        if (!mem_) tvChyba2("Not enough memory for the answer", "");
        cgiOut = mem_;
    }
    ~Answer() {
        cgiOut = saved_;
        if (mem_) std::fclose(mem_);
        std::free(buf_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    void send() {
        std::fflush(mem_);
        std::fwrite(buf_, 1, size_, saved_);
    }

private:
    FILE* saved_;
    FILE* mem_ = nullptr;
    char* buf_ = nullptr;
    std::size_t size_ = 0;
};

// Header block of a fragment served as a CGI answer of its own (the server
// does not add one): 200 with the campaign cookie when cookies are on.
void fragmentHeader(const Kampan* k, int cookie) {
    if (k) {
        std::string expires = cookieDatum(static_cast<int64_t>(std::time(nullptr)) + COOKIE_LIFETIME);
        std::fprintf(cgiOut, "Set-Cookie: %s=%d; expires=%s\n", headerValue(k->nazev).c_str(), cookie,
                     expires.c_str());
    }
    std::fprintf(cgiOut, "Content-type: text/html\n");
    std::fputs(NO_CACHE, cgiOut);
    std::fprintf(cgiOut, "\n");
}

void answerBanner(const Request& rq, const Kampan& k, const char* image, int cookie) {
    if (rq.image) {
        printBanner(image, k, cookie, "1", 0, rq.page);
        return;
    }
    if (!tvIniHttpHl) fragmentHeader(tvIniCookies ? &k : nullptr, cookie);
    printBanner(image, k, cookie, "0", 0, rq.page);
}

void answerBackup(const Request& rq) {
    if (rq.image) {
        std::fprintf(cgiOut, "Status: 302 Found\n");
        std::fputs(NO_CACHE, cgiOut);
        std::fprintf(cgiOut, "Location: %s\n\n", headerValue(tvIniGeneralUrl).c_str());
        return;
    }
    if (!tvIniHttpHl) fragmentHeader(nullptr, 0);
    std::fprintf(cgiOut, "%s\n", tvIniGeneralBanner);
}

}  // namespace

int cgiMain() {
    const std::clock_t started = std::clock();
    seedRandom();
    if (!tvReadConf2()) tvChyba2("Configuration file not found", CONF_FILE);
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, tvReadEnv("REMOTE_ADDR"));
    copyText(tvHttpReferer, sizeof tvHttpReferer, tvReadEnv("HTTP_REFERER"));
    const Request rq = readRequest();

    Answer answer;
    {
        // A visitor who leaves early makes the server end the program: the
        // count and its lines wait for nothing of that.
        HoldSignals hold;
        KampanLock lock;
        FilePtr f = openKampan("rb+");
        long index = -1;
        Kampan k;
        if (choose(rq, f.get(), index, k)) {
            char image[KAMPAN_BIG] = "";
            tvPocetBaneru(k.UrlBanners, image, 0);
            int cookie = tvbanner::cookieCount(tvReadEnv("HTTP_COOKIE"), k.nazev) + 1;
            // The display line (and in the image mode the non-SSI line) first,
            // the count after them; a count that cannot be written takes them back.
            LineJournal lines;
            float seconds = static_cast<float>(std::clock() - started) / CLOCKS_PER_SEC;
            // The integer field carries this visitor's display count.
            writeLogFile(tvRemoteAddr, image, k.nazev, cookie, rq.page, seconds, 'R', tvHttpReferer);
            answerBanner(rq, k, image, cookie);
            Kampan counted = k;
            counted.CelkemZobr += 1;
            counted.DnesZobr += 1;
            counted.PosledniZobr = static_cast<int32_t>(std::time(nullptr));
            if (!writeCountsAt(fileno(f.get()), index, counted, k)) tvChyba2("Not save record display", k.nazev);
            lines.keep();
        } else {
            answerBackup(rq);
        }
    }
    answer.send();
    return 0;
}
