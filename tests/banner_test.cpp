// The banner program tvbanner: choice, counting, answers, cookies, failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "banner/tvbanner.h"
#include "common/banner.h"
#include "common/nonssi_log.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Cache header block that follows the content type or Status line in every expected answer below.
// A change to these headers in the program must be matched in this one string.
const char* NO_CACHE = "Expires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\n";

// Runs the banner program once with the given query. QUERY_STRING is always overwritten, but
// try_emplace leaves a SCRIPT_NAME the caller already set.
CgiResult show(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    env.try_emplace("SCRIPT_NAME", "/cgi-bin/tvbanner");
    return in.run(tvbannerBin(), env);
}

// Runs n displays at the same time: every child waits at a pipe until all
// are forked, then they start together.
std::vector<CgiResult> showParallel(const Instance& in, const std::string& query, int n) {
    // Everything the children need is built before the first fork. After forking, a child only
    // waits, redirects its descriptors and calls execve.
    std::string dir = in.dir().string(), prog = tvbannerBin(), qs = "QUERY_STRING=" + query;
    // A fixed environment with the loopback address and TZ=UTC. Unlike show, these runs take no
    // variables from the caller.
    std::vector<std::string> env = {qs, "REQUEST_METHOD=GET", "REMOTE_ADDR=127.0.0.1",
                                    "SCRIPT_NAME=/cgi-bin/tvbanner", "TZ=UTC"};
    // Sanitizer settings of the test process are passed on, so instrumented children keep their
    // options.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // envp points into the buffers of the env strings, so env must stay unchanged until execve has
    // run in every child.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {prog.data(), nullptr};

    // The gate pipe: each child blocks reading it. read returns end of file only after the parent
    // and every child have closed the write end.
    int gate[2];
    if (::pipe(gate) != 0) throw std::runtime_error("pipe");
    std::vector<std::pair<pid_t, std::string>> children;
    for (int i = 0; i < n; ++i) {
        // Each child gets a fresh temporary file for its standard output. mkstemp replaces the
        // XXXXXX inside outPath, so outPath then holds the real name.
        std::string outPath = (fs::temp_directory_path() / ("tvbanner-par-XXXXXX")).string();
        int out = ::mkstemp(outPath.data());
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            // The child closed its inherited write end just above. Without that, its own copy
            // would keep the pipe open and this loop would never end.
            while (::read(gate[0], &c, 1) > 0) {}  // end of file: go
            ::dup2(out, 1);
            // Standard input and error go to /dev/null, so the captured file holds only the
            // answer.
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 2);
            // Exit statuses 126 and 127 mark a failed chdir or exec. The parent then sees a wrong
            // status instead of waiting forever.
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execve(prog.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(out);
        // The parent closes its copy of the output descriptor; the file is reread by name after
        // the child exits.
        children.emplace_back(pid, outPath);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // Children are waited for in fork order, so the results keep that order, not the order in
    // which the children finished.
    std::vector<CgiResult> results;
    for (auto& [pid, outPath] : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        CgiResult r;
        // A child killed by a signal reports 128 plus the signal number, so a crash fails any
        // status check.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = in.readFile(outPath);
        ::unlink(outPath.c_str());
        results.push_back(r);
    }
    return results;
}

// getline drops each line end. For example, "a\nb\n" gives two lines, and an empty text gives
// none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Empty fields are kept. Trace for "x\t\ty": "x" at end 1, "" at end 2, then end is npos, so the
// last field is substr(3) = "y" and the result has three fields. A line without the separator
// gives one field.
std::vector<std::string> split(const std::string& line, char sep = '\t') {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = line.find(sep, pos);
        out.push_back(line.substr(pos, end - pos));
        if (end == std::string::npos) return out;
        pos = end + 1;
    }
}

// Each campaign has its own hit log, named after the campaign with the .hit extension.
std::vector<std::string> hitLines(const Instance& in, const std::string& name) {
    return lines(in.readFile(in.dataFile(name + ".hit")));
}

// Display lines in all hit logs of the data directory.
std::size_t allDisplayLines(const Instance& in) {
    // Only lines whose second field is R are counted, so click lines are skipped. at(1) throws on
    // a line with a single field.
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(in.data())) {
        if (e.path().extension() != ".hit") continue;
        for (const std::string& l : lines(in.readFile(e.path())))
            if (split(l).at(1) == "R") ++n;
    }
    return n;
}

// Summed in 64 bits, so many records near the 32-bit counter limit cannot wrap the total.
uint64_t sumDisplays(const Instance& in) {
    uint64_t n = 0;
    for (const Kampan& k : in.records()) n += k.CelkemZobr;
    return n;
}

// The raw bytes of a record, so one EXPECT_EQ compares every field at once.
std::string bytesOf(const Kampan& k) { return std::string(reinterpret_cast<const char*>(&k), sizeof k); }

// Files of the data directory by name, for "nothing changed" checks. The
// empty lock files beside kampane.dat and nonssi.log hold no data.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const Instance& in) {
    Snapshot files;
    for (const auto& e : fs::directory_iterator(in.data()))
        if (e.is_regular_file()) files[e.path().filename().string()] = in.readFile(e.path());
    // The lock files are dropped, so the program creating them is not reported as a change.
    files.erase("kampane.lck");
    files.erase("nonssi.lck");
    return files;
}

// Names of the files created, removed or changed between two snapshots.
std::vector<std::string> changed(const Snapshot& before, const Snapshot& after) {
    // Files that were removed or altered are listed first, then new ones. std::map iteration keeps
    // each group sorted by name.
    std::vector<std::string> out;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end() || it->second != bytes) out.push_back(name);
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) out.push_back(name);
    return out;
}

// Campaign names shown by a set of fragment answers.
std::map<std::string, int> shownCounts(const std::vector<CgiResult>& results) {
    std::map<std::string, int> seen;
    for (const CgiResult& r : results) {
        // The name is the text between "?qc=" and the next '&'. For example,
        // "tvklik?qc=a&qspage=home" gives "a". An answer without a click link counts as
        // "(backup)", so this fits only fragment answers: an image-mode answer would always count
        // as the backup.
        std::size_t at = r.out.find("?qc=");
        std::string name = at == std::string::npos ? "(backup)" : r.out.substr(at + 4, r.out.find('&', at) - at - 4);
        ++seen[name];
    }
    return seen;
}

}  // namespace

// The cookie name must match exactly. A value that is not a number or is negative counts as zero,
// and a huge value is capped one below the int maximum.
TEST(BannerHelpers, CookieCount) {
    struct { const char* header; int count; } cases[] = {
        {"", 0},
        {"c1=41", 41},
        {"other=7; c1=41; x=1", 41},
        {"c10=5; xc1=6", 0},        // names compare exactly
        {"c1=abc", 0},
        {"c1=-9", 0},
        {"c1=99999999999", 2147483646},  // leaves room for one more
        {"c1", 0},
    };
    // The header is printed with any failing case, since several cases share an expected count.
    for (auto c : cases) EXPECT_EQ(tvbanner::cookieCount(c.header, "c1"), c.count) << c.header;
}

// Weights 1, 3, 0 and 2 total 6, so r runs from 0 to 5. r=0 falls in the run of index 0, r=1..3 in
// index 1, r=4..5 in index 3. Index 2 has weight zero and gets no run.
TEST(BannerHelpers, PickWeightedGivesEachIndexItsRun) {
    std::vector<uint32_t> w = {1, 3, 0, 2};
    std::vector<std::size_t> got;
    for (uint64_t r = 0; r < 6; ++r) got.push_back(tvbanner::pickWeighted(w, r));
    EXPECT_EQ(got, (std::vector<std::size_t>{0, 1, 1, 1, 3, 3}));
}

TEST(Banner, FragmentCountsTheDisplayInThatRecordOnly) {
    Instance in;
    // The expected body shows the text of these two entries just before and after the link.
    in.writeConf({{4, "<div>"}, {5, "</div>"}});
    Kampan a = makeKampan("a"), b = makeKampan("b");
    b.vaha = 0;  // switched off: never chosen
    // The counters start above zero, so the test sees an increment (41 to 42, 7 to 8) rather than
    // a reset.
    a.CelkemZobr = 41;
    a.DnesZobr = 7;
    in.writeRecords({a, b});
    // The display time must fall between these two clock readings.
    int32_t before = static_cast<int32_t>(std::time(nullptr));
    CgiResult r = show(in, "page=home", {{"HTTP_REFERER", "http://site/home.html"}});
    int32_t after = static_cast<int32_t>(std::time(nullptr));
    ASSERT_EQ(r.status, 0) << r.err;

    // No cookie came with the request, so the campaign cookie is 1, and it must be the very first
    // header.
    EXPECT_EQ(r.out.find("Set-Cookie: a=1; expires="), 0u) << r.out;
    EXPECT_TRUE(r.has(std::string("GMT\nContent-type: text/html\n") + NO_CACHE + "\n"));
    // The fragment mode answers without a Status line.
    EXPECT_FALSE(r.has("Status:"));
    EXPECT_EQ(r.body(),
              "<!-- Beginning Advertising Tervio 1.00 -->\n<div>\n"
              "<a href=\"/cgi-bin/tvklik?qc=a&qspage=home\" target=\"_top\">\n"
              "<img src=\"http://img.example.com/a.gif\" border=1 alt=\"\" ></a>\n</div>\n"
              "<!-- End Advertising Tervio 1.00 -->\n");

    std::vector<Kampan> recs = in.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_GE(recs[0].PosledniZobr, before);
    EXPECT_LE(recs[0].PosledniZobr, after);
    // Only the three display fields may differ from what was written. Record b must stay
    // byte-identical.
    Kampan want = a;
    want.CelkemZobr = 42;
    want.DnesZobr = 8;
    want.PosledniZobr = recs[0].PosledniZobr;
    EXPECT_EQ(bytesOf(recs[0]), bytesOf(want));
    EXPECT_EQ(bytesOf(recs[1]), bytesOf(b));

    std::vector<std::string> log = hitLines(in, "a");
    ASSERT_EQ(log.size(), 1u);
    std::vector<std::string> f = split(log[0]);
    // The eight tab-separated fields are: time, R, address, image, cookie count, page, a duration
    // ending in " s", and referer.
    ASSERT_EQ(f.size(), 8u) << log[0];
    EXPECT_GE(std::stol(f[0]), before);
    EXPECT_EQ(f[1], "R");
    EXPECT_EQ(f[2], "127.0.0.1");
    EXPECT_EQ(f[3], "http://img.example.com/a.gif");
    // The count logged is the cookie value sent in this answer.
    EXPECT_EQ(f[4], "1");
    EXPECT_EQ(f[5], "home");
    EXPECT_EQ(f[6].substr(f[6].size() - 2), " s");
    EXPECT_EQ(f[7], "http://site/home.html");
    // Only the image mode writes nonssi.log.
    EXPECT_FALSE(in.exists(in.dataFile("nonssi.log")));
}

TEST(Banner, HeaderBlockFollowsCookieAndSsiHeaderSwitches) {
    struct { const char* cookies; const char* ssiHeaders; bool header; bool cookie; } cases[] = {
        {"1", "0", true, true},
        {"0", "0", true, false},
        {"1", "1", false, false},  // the server writes the headers: only the fragment
        {"0", "1", false, false},
    };
    for (auto c : cases) {
        Instance in;
        // The two entries set the switches named in the table, cookies and ssiHeaders, for each
        // case.
        in.writeConf({{2, c.cookies}, {8, c.ssiHeaders}});
        in.writeRecords({makeKampan("a")});
        CgiResult r = show(in, "page=p");
        SCOPED_TRACE(std::string(c.cookies) + c.ssiHeaders);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.has("Content-type: text/html\n"), c.header);
        EXPECT_EQ(r.has("Set-Cookie: a=1; expires="), c.cookie);
        if (!c.header) {
            // Without the header block, the answer must start with the fragment's opening comment.
            EXPECT_EQ(r.out.find("<!-- Beginning Advertising"), 0u) << r.out;
        }
        // The display is counted whatever the switches say.
        EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
    }
}

TEST(Banner, ImageModeRedirectsWithCookieAndNonSsiLine) {
    Instance in;
    in.writeConf({{2, "0"}});  // the image mode sends the cookie anyway
    Kampan a = makeKampan("a");
    in.writeRecords({a});
    int64_t before = std::time(nullptr);
    // The incoming a=41 becomes a=42, and the unrelated cookie x=3 is ignored.
    CgiResult r = show(in, "mode=img&page=front", {{"HTTP_COOKIE", "x=3; a=41"}, {"REMOTE_ADDR", "10.1.2.3"}});
    int64_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    // The campaign cookie lives a year from the display, the slot cookie an
    // hour, only for the click program's directory.
    int64_t at = r.has(cookieDatum(before + COOKIE_LIFETIME)) ? before : after;
    EXPECT_EQ(r.out, std::string("Status: 302 Found\n") + NO_CACHE + "Set-Cookie: a=42; expires=" +
                         cookieDatum(at + COOKIE_LIFETIME) + "\nSet-Cookie: tvpage_front=a; Max-Age=3600; expires=" +
                         cookieDatum(at + 3600) + "; Path=/cgi-bin/\nLocation: http://img.example.com/a.gif\n\n");

    // Each nonssi line holds time, address, campaign and page.
    std::vector<std::string> nonssi = lines(in.readFile(in.dataFile("nonssi.log")));
    ASSERT_EQ(nonssi.size(), 1u);
    std::vector<std::string> f = split(nonssi[0]);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1], "10.1.2.3");
    EXPECT_EQ(f[2], "a");
    EXPECT_EQ(f[3], "front");
    EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
    ASSERT_EQ(hitLines(in, "a").size(), 1u);
    // In the image mode too, the hit log records the cookie value that was sent.
    EXPECT_EQ(split(hitLines(in, "a")[0])[4], "42");
}

TEST(Banner, CookieValueIsTheIncomingOnePlusOne) {
    struct { const char* header; const char* sent; } cases[] = {
        {nullptr, "a=1;"},
        {"a=5", "a=6;"},
        {"aa=5; a=9; b=1", "a=10;"},
        {"aa=5", "a=1;"},
        {"a=junk", "a=1;"},
    };
    // All cases share one Instance: the counters grow, but only the cookie is checked. The
    // trailing ';' in each expected value keeps "a=1;" from matching inside "a=10;".
    Instance in;
    in.writeRecords({makeKampan("a")});
    for (auto c : cases) {
        Env env;
        if (c.header) env["HTTP_COOKIE"] = c.header;
        CgiResult r = show(in, "page=p", env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has(std::string("Set-Cookie: ") + c.sent)) << (c.header ? c.header : "none") << "\n" << r.out;
    }
}

TEST(Banner, PageIdentifierKeepsNineteenCharactersAndDefaultsToDash) {
    Instance in;
    in.writeRecords({makeKampan("a")});
    // Twenty-six letters are sent; the log check below expects only the first nineteen.
    ASSERT_EQ(show(in, "page=abcdefghijklmnopqrstuvwxyz").status, 0);
    // An empty query carries no page, and both the link and the log show "-".
    CgiResult r = show(in, "");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("qc=a&qspage=-\""));
    std::vector<std::string> log = hitLines(in, "a");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(split(log[0])[5], "abcdefghijklmnopqrs");
    EXPECT_EQ(split(log[1])[5], "-");
}

// Weights 1, 3 and 6 over many draws: shares near 10, 30 and 60 percent.
// Also shows that separate processes started within one second do not repeat
// one another's choice, and that the image is drawn from the campaign's list.
TEST(Banner, ChoiceFollowsTheWeights) {
    Instance in;
    Kampan a = makeKampan("a"), b = makeKampan("b"), c = makeKampan("c");
    a.vaha = 1;
    b.vaha = 3;
    c.vaha = 6;
    // Three lines, the middle one empty. The image field of the hit log shows which entry each
    // display of c used.
    setField(c.UrlBanners, "c1.gif\n\nc2.gif\n");
    in.writeRecords({a, b, c});
    // Three hundred separate processes, each started after the previous one ends.
    const int n = 300;
    std::vector<CgiResult> results;
    for (int i = 0; i < n; ++i) results.push_back(show(in, "page=p"));
    for (const CgiResult& r : results) ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> seen = shownCounts(results);
    // Four standard deviations and more: a fault shows, chance does not.
    EXPECT_NEAR(seen["a"], n * 0.1, 25) << seen["a"];
    // Expected counts are 30, 90 and 180, with standard deviations of about 5.2, 7.9 and 8.5. The
    // tolerances 25, 40 and 45 are each about five of these.
    EXPECT_NEAR(seen["b"], n * 0.3, 40) << seen["b"];
    EXPECT_NEAR(seen["c"], n * 0.6, 45) << seen["c"];
    std::vector<Kampan> recs = in.records();
    // The counters started at zero, so each must equal the displays seen in the answers.
    EXPECT_EQ(recs[0].CelkemZobr, static_cast<uint32_t>(seen["a"]));
    EXPECT_EQ(recs[1].CelkemZobr, static_cast<uint32_t>(seen["b"]));
    EXPECT_EQ(recs[2].CelkemZobr, static_cast<uint32_t>(seen["c"]));
    int c1 = 0, c2 = 0;
    // Any image other than c1.gif is counted under c2.
    for (const std::string& l : hitLines(in, "c")) (split(l)[3] == "c1.gif" ? c1 : c2)++;
    EXPECT_GT(c1, 0);
    EXPECT_GT(c2, 0);
    EXPECT_EQ(c1 + c2, seen["c"]);
}

TEST(Banner, FiltersChooseExactZoneGroupAndArea) {
    Instance in;
    // The second argument of makeKampan is the zone. "z1" and "z12" differ only by a suffix, so a
    // prefix match would mix them up.
    Kampan a = makeKampan("a", "z1"), b = makeKampan("b", "z1"), c = makeKampan("c", "z12");
    setField(a.skupina, "g1");
    setField(b.skupina, "g2");
    setField(a.oblast, "o1");
    setField(b.oblast, "o1");
    setField(c.oblast, "o1");
    in.writeRecords({a, b, c});
    struct { const char* query; std::vector<std::string> allowed; } cases[] = {
        {"zona=z1", {"a", "b"}},
        {"zona=z12", {"c"}},
        {"skupina=g2", {"b"}},
        {"oblast=o1", {"a", "b", "c"}},
        {"zona=z1&skupina=g1&oblast=o1", {"a"}},
        {"zona=z", {"(backup)"}},        // no prefix match
        {"zona=z1&oblast=o2", {"(backup)"}},
    };
    for (auto& c : cases) {
        std::vector<CgiResult> results;
        // Twelve runs per case. With one allowed name, every run must show it; with several, each
        // shown name must only be one of them.
        for (int i = 0; i < 12; ++i) results.push_back(show(in, std::string("page=p&") + c.query));
        std::map<std::string, int> seen = shownCounts(results);
        for (const auto& [name, count] : seen)
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), name), c.allowed.end())
                << c.query << " showed " << name;
        if (c.allowed.size() == 1) {
            EXPECT_EQ(seen[c.allowed[0]], 12) << c.query;
        }
    }
}

TEST(Banner, NothingShowableGivesTheBackupAndCountsNothing) {
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    std::vector<Kampan> recs;
    // Each record below starts showable and is changed so that it fails exactly one condition.
    auto add = [&](const char* name, auto change) {
        Kampan k = makeKampan(name);
        change(k);
        recs.push_back(k);
    };
    add("deleted", [](Kampan& k) { k.stav_vypnout = 1; });
    add("waiting", [&](Kampan& k) { k.start = now + 3600; });
    add("off", [](Kampan& k) { k.vaha = 0; });
    // The display limit is 10, and 10 displays are already made.
    add("shown", [](Kampan& k) { k.ukoncit = 10; k.CelkemZobr = 10; });
    // With druh 2, the limit applies to clicks, and 5 of 5 are already used.
    add("clicked", [](Kampan& k) { k.druh = 2; k.ukoncit = 5; k.CelkemKlik = 5; });
    // With druh 3, ukoncit is an end time, here one second in the past.
    add("ended", [&](Kampan& k) { k.druh = 3; k.ukoncit = static_cast<uint32_t>(now - 1); });
    // Today's limit of 3 is already reached.
    add("today", [](Kampan& k) { k.MaxDen = 3; k.DnesZobr = 3; });
    add("noimage", [](Kampan& k) { setField(k.UrlBanners, "\n\n"); });  // not for the image mode

    Instance in;
    in.writeConf({{6, "<b>backup</b>"}, {7, "http://site/backup.gif"}});
    in.writeRecords(recs);
    // An empty tervio.log makes any error line written here show up as a change.
    in.writeFile(in.dataFile("tervio.log"), "");
    auto before = snapshot(in);

    CgiResult img = show(in, "mode=img&page=p");
    ASSERT_EQ(img.status, 0) << img.err;
    EXPECT_EQ(img.out, std::string("Status: 302 Found\n") + NO_CACHE + "Location: http://site/backup.gif\n\n");
    // The backup answer counts nothing, and it writes no hit, nonssi or error line.
    EXPECT_EQ(changed(before, snapshot(in)), std::vector<std::string>{});

    // The last record, the one without an image, is removed. It would be showable in the fragment
    // mode.
    recs.pop_back();
    in.writeRecords(recs);
    before = snapshot(in);
    CgiResult frag = show(in, "page=p");
    ASSERT_EQ(frag.status, 0) << frag.err;
    EXPECT_EQ(frag.out, std::string("Content-type: text/html\n") + NO_CACHE + "\n<b>backup</b>\n");
    EXPECT_EQ(changed(before, snapshot(in)), std::vector<std::string>{});

    // An empty campaign file also gives the backup.
    in.writeRecords({});
    CgiResult empty = show(in, "page=p");
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.body(), "<b>backup</b>\n");
}

// Switched-off records ahead of the showable ones: the longer scan widens the
// window in which displays without the lock would overtake one another.
std::vector<Kampan> withFillers(std::vector<Kampan> showable) {
    // One hundred records with weight zero come first, so every display scans past them before
    // reaching the showable ones.
    std::vector<Kampan> recs;
    for (int i = 0; i < 100; ++i) {
        recs.push_back(makeKampan("off" + std::to_string(i)));
        recs.back().vaha = 0;
    }
    recs.insert(recs.end(), showable.begin(), showable.end());
    return recs;
}

// A lost update shows only when two processes overlap in the wrong place, so
// each test runs a few rounds of a hundred displays started together.
constexpr int ROUNDS = 3;
constexpr int TOGETHER = 100;

TEST(Banner, ParallelDisplaysAreAllCounted) {
    Instance in;
    in.writeRecords(withFillers({makeKampan("a"), makeKampan("b")}));
    // The same Instance runs every round, so the totals grow: after round 2, 200 displays are
    // expected everywhere.
    for (int round = 1; round <= ROUNDS; ++round) {
        std::vector<CgiResult> results = showParallel(in, "page=p", TOGETHER);
        for (const CgiResult& r : results) ASSERT_EQ(r.status, 0);
        // Neither campaign has a limit, so no display may fall back to the backup.
        EXPECT_EQ(shownCounts(results).count("(backup)"), 0u);
        const uint64_t n = static_cast<uint64_t>(round) * TOGETHER;
        ASSERT_EQ(sumDisplays(in), n) << "round " << round;
        uint64_t today = 0;
        for (const Kampan& k : in.records()) today += k.DnesZobr;
        ASSERT_EQ(today, n);
        // Every counted display must also have its R line in a hit log.
        ASSERT_EQ(allDisplayLines(in), n);
    }
}

TEST(Banner, ParallelDisplaysNeverPassTheLimits) {
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // A fresh Instance each round, so each round tests the limits from the same starting
        // counts.
        Instance in;
        Kampan total = makeKampan("total"), daily = makeKampan("daily");
        total.ukoncit = 10;  // ten displays in all
        // The limit of 10 with 2 displays already made leaves exactly 8 displays.
        total.CelkemZobr = 2;
        daily.MaxDen = 7;    // seven displays a day
        // A high total beside the daily limit of 7 gives 107 after the round.
        daily.CelkemZobr = 100;
        in.writeRecords(withFillers({total, daily}));
        std::vector<CgiResult> results = showParallel(in, "page=p", TOGETHER);
        for (const CgiResult& r : results) ASSERT_EQ(r.status, 0);
        std::map<std::string, int> seen = shownCounts(results);
        EXPECT_EQ(seen["total"], 8);
        EXPECT_EQ(seen["daily"], 7);
        // 100 displays minus 8 and 7 leaves 85 backup answers.
        EXPECT_EQ(seen["(backup)"], TOGETHER - 15);
        std::vector<Kampan> all = in.records();
        // The fillers come first, so the two showable records are the last two.
        std::vector<Kampan> recs(all.end() - 2, all.end());
        EXPECT_EQ(recs[0].CelkemZobr, 10u);
        EXPECT_EQ(recs[1].DnesZobr, 7u);
        EXPECT_EQ(recs[1].CelkemZobr, 107u);
        EXPECT_EQ(hitLines(in, "total").size(), 8u);
        EXPECT_EQ(hitLines(in, "daily").size(), 7u);
        char code[5];
        // The two records' status codes, after their limits are reached, must read exactly as
        // written.
        tvStavKampane2(code, recs[0]);
        EXPECT_STREQ(code, "$R");
        tvStavKampane2(code, recs[1]);
        EXPECT_STREQ(code, "S5");
    }
}

// Each failure: exit 1, no answer at all, one ERROR line, data intact.
TEST(Banner, FailuresAnswerNothingAndKeepTheFiles) {
    // prepare breaks one thing in a fresh Instance. logged is the text expected inside the single
    // error line.
    struct Case {
        const char* name;
        const char* query;
        void (*prepare)(Instance&);
        const char* logged;
    } cases[] = {
        {"no configuration", "page=p", [](Instance& in) { fs::remove(in.dir() / "tervio.conf"); },
         "ERROR\tConfiguration file not found tervio.conf\t-empty-"},
        {"no campaign file", "page=p", [](Instance& in) { fs::remove(in.dataFile("kampane.dat")); },
         "ERROR\tNepodarilo se otevrit soubor obsahujici jednotlive kampane: ./data/kampane.dat\t127.0.0.1"},
        {"hit log not writable", "page=p", [](Instance& in) { fs::create_directory(in.dataFile("a.hit")); },
         "ERROR\tNot open file ./data/a.hit\t127.0.0.1"},
        {"non-SSI log not writable", "mode=img&page=p",
         [](Instance& in) { fs::create_directory(in.dataFile("nonssi.log")); },
         "ERROR\tNot open file ./data/nonssi.log\t127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance in;
        in.writeRecords({makeKampan("a")});
        // An empty error log, so exactly one new line can be counted.
        in.writeFile(in.dataFile("tervio.log"), "");
        c.prepare(in);
        auto before = snapshot(in);
        CgiResult r = show(in, c.query);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> log = lines(in.readFile(in.dataFile("tervio.log")));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
        // kampane.dat is byte-identical, so a chosen display is not counted even when writing its
        // hit line fails.
        EXPECT_EQ(changed(before, snapshot(in)), (std::vector<std::string>{"tervio.log"}));
    }
}

// A value from the request never leaves its field of a log: a page
// identifier or a referer with TAB and line ends cannot forge a click line,
// and the daily statistics count only what really happened.
TEST(Banner, RequestValuesCannotForgeLogLines) {
    Instance in;
    in.init();
    in.writeRecords({makeKampan("a")});
    const std::string now = std::to_string(std::time(nullptr));
    // Written raw, the line end would start a new line that begins like a click entry.
    const std::string forged = "x\n" + now + "\tC\t";  // a click line of its own when written raw
    const Env env = {{"HTTP_REFERER", "http://r/\n" + now + "\tC\t1.2.3.4\t-\t0\tp\t0.1 s\t"}};
    // This run passes the query as the third argument of run instead of in QUERY_STRING.
    CgiResult fragment = in.run(tvbannerBin(), env, "page=" + urlEncode(forged));
    ASSERT_EQ(fragment.status, 0) << fragment.err;
    CgiResult image = in.run(tvbannerBin(), env, "mode=img&page=" + urlEncode(forged));
    ASSERT_EQ(image.status, 0) << image.err;
    Env clickEnv = env;
    clickEnv["QUERY_STRING"] = "qc=a&qspage=" + urlEncode(forged);
    // The click program writes to the same hit log, so it is held to the same rule.
    ASSERT_EQ(in.run(tvklikBin(), clickEnv).status, 0);

    std::vector<std::string> hit = hitLines(in, "a");
    ASSERT_EQ(hit.size(), 3u);
    for (const std::string& l : hit) {
        std::vector<std::string> f = split(l);
        ASSERT_EQ(f.size(), 8u) << l;
        // Line ends and tabs become spaces. For example, "x\n<now>\tC\t" turns into "x <now> C ",
        // and the field count stays eight.
        EXPECT_EQ(f[5], "x " + now + " C ");
        EXPECT_EQ(f[7], "http://r/ " + now + " C 1.2.3.4 - 0 p 0.1 s ");
    }
    EXPECT_EQ(split(hit[0])[1], "R");
    EXPECT_EQ(split(hit[1])[1], "R");
    EXPECT_EQ(split(hit[2])[1], "C");
    std::vector<std::string> nonssi = lines(in.readFile(in.dataFile("nonssi.log")));
    ASSERT_EQ(nonssi.size(), 1u);
    // The nonssi line keeps its four fields, with the page cleaned the same way.
    EXPECT_EQ(split(nonssi[0]), (std::vector<std::string>{split(nonssi[0])[0], "127.0.0.1", "a", "x " + now + " C "}));

    // The daily statistics are read through the admin program for the last day of this campaign's
    // log.
    CgiResult daily = in.asAdmin("tvLogNaDen", {{"kampanLog", "a"}, {"KolikDnuZpet", "1"}});
    ASSERT_EQ(daily.status, 0) << daily.err;
    EXPECT_TRUE(daily.has("<td>2</td>\n<td>1</td>\n")) << daily.out;  // today: two displays, one click
}

// No markup from the request reaches the page: the page identifier is one
// encoded value of the link, whatever it holds; the image mode's header
// lines carry no line end of any value.
TEST(Banner, HostilePageIdentifiersStayValuesOfTheLink) {
    // Each page identifier is paired with the exact encoded form expected inside the link.
    struct Case { std::string page, encoded; } cases[] = {
        {"home", "home"},
        {"\"onclick=alert(1)//", "%22onclick%3Dalert%281%29%2F%2F"},
        {"<script>x</script>", "%3Cscript%3Ex%3C%2Fscript%3E"},
        {"a&qc=other", "a%26qc%3Dother"},
        {"'x' y>", "%27x%27%20y%3E"},
        {"p\r\nSet-Cookie: a=1", "p%0ASet-Cookie%3A%20a%3D1"},  // the form decoding makes CR LF one LF
    };
    Instance in;
    Kampan a = makeKampan("a");
    setField(a.UrlBanners, "http://img/a.gif\r\n");  // an entry keeps its CR
    // The quotes in the alt text must come out as &quot;.
    setField(a.SSIAlt, "say \"hi\"");
    in.writeRecords({a});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        CgiResult r = show(in, "page=" + urlEncode(c.page));
        ASSERT_EQ(r.status, 0) << r.err;
        // The page stays one encoded value of the link. The fragment keeps the entry's CR inside
        // the img src.
        EXPECT_TRUE(r.has("\n<a href=\"/cgi-bin/tvklik?qc=a&qspage=" + c.encoded + "\" target=\"_top\">\n"
                          "<img src=\"http://img/a.gif\r\" border=1 alt=\"say &quot;hi&quot;\" ></a>\n"))
            << r.out;

        CgiResult img = show(in, "mode=img&page=" + urlEncode(c.page));
        ASSERT_EQ(img.status, 0) << img.err;
        // The image mode strips every CR, so the Location line ends cleanly.
        EXPECT_EQ(img.out.find('\r'), std::string::npos);
        EXPECT_TRUE(img.out.ends_with("\nLocation: http://img/a.gif\n\n")) << img.out;
        // The eight lines are: Status, the three cache lines, two cookies, Location, and the empty
        // line that ends the headers.
        EXPECT_EQ(lines(img.out).size(), 8u) << img.out;  // with the campaign and slot cookies
    }
    std::vector<std::string> nonssi = lines(in.readFile(in.dataFile("nonssi.log")));
    // Each image display adds one nonssi line.
    EXPECT_EQ(nonssi.size(), std::size(cases));
    for (const std::string& l : nonssi) EXPECT_EQ(split(l).size(), 4u) << l;
}

// nonssi.log stays bounded with visitors whose clicks carry the slot cookie
// (those clicks never read or prune it): the image-mode displays prune it by
// age once its first entry is stale, and by size, keeping the recent entries.
TEST(Banner, ImageModeDisplaysKeepNonSsiLogBounded) {
    const int64_t now = std::time(nullptr);
    // The same four-field layout as the lines the image mode writes.
    auto entry = [](int64_t t, const std::string& address) {
        return std::to_string(t) + "\t" + address + "\ta\tfront\n";
    };
    std::string recent;
    // Fifty recent entries, from now-100 to now-51.
    for (int i = 0; i < 50; ++i) recent += entry(now - 100 + i, "10.2.0." + std::to_string(i));
    struct Case {
        const char* what;
        std::string earlier;  // before the recent entries
        std::size_t atMost;   // bytes after
    } cases[] = {
        {"200,000 stale entries", [&] {
             std::string s;
             // Times from now-9000 up to now-8801 put every one of these entries far in the past.
             for (int i = 0; i < 200000; ++i)
                 s += entry(now - 9000 + i / 1000, "10.1." + std::to_string(i % 250) + ".1");
             return s;
         }(), 4096},
        {"over the size bound, all recent", [&] {
             std::string s;
             while (s.size() <= NONSSI_MAX_BYTES) s += entry(now - 3000, "10.3.3.3");
             return s;
         }(), NONSSI_KEEP_BYTES + 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeRecords({makeKampan("a")});
        in.writeFile(in.dataFile("nonssi.log"), c.earlier + recent);
        // The click finds its campaign from the slot cookie and the page, with no qc in the query.
        CgiResult clicked = in.run(tvklikBin(), {{"REMOTE_ADDR", "10.2.0.7"}, {"QUERY_STRING", "qspage=front"},
                                                 {"HTTP_COOKIE", "tvpage_front=a"}});
        ASSERT_EQ(clicked.status, 0) << clicked.err;
        EXPECT_TRUE(clicked.has("Location: http://example.com/a\n")) << clicked.out;
        // Three image displays from a new address; these may prune the log.
        for (int i = 0; i < 3; ++i) {
            CgiResult r = show(in, "mode=img&page=front", {{"REMOTE_ADDR", "10.4.4.4"}});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string after = in.readFile(in.dataFile("nonssi.log"));
        EXPECT_LE(after.size(), c.atMost);
        // The recent entries must survive the pruning.
        ASSERT_GE(after.size(), recent.size());
        // The recent entries survive, in order, and the displays' lines follow.
        const std::size_t at = after.find(recent);
        ASSERT_NE(at, std::string::npos);
        // Exactly the three new lines follow the recent block.
        std::vector<std::string> tail = lines(after.substr(at + recent.size()));
        ASSERT_EQ(tail.size(), 3u);
        for (const std::string& l : tail) EXPECT_EQ(split(l)[1], "10.4.4.4");
        // The click counts once through the cookie, and the three displays count three.
        EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
        EXPECT_EQ(in.records()[0].CelkemZobr, 3u);
    }
}
