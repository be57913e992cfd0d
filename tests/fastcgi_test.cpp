// tvklik and tvbanner as FastCGI workers: one worker answers request after
// request with nothing of one reaching the next, sees the files as they are
// at each request, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/file_store.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"
#include "tests/campaign_fixtures.h"
#include "tests/events.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

std::string locationOf(const CgiResult& r) {
    std::size_t at = r.out.find("Location: ");
    if (at == std::string::npos) return "";
    return r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
}

// An instance with the campaigns and the (empty) non-SSI log a click reads.
void withCampaigns(Instance& in, const std::vector<Kampan>& campaigns) {
    in.writeRecords(campaigns);
    in.writeFile(in.dataFile("nonssi.log"), "");
}

CgiResult click(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    env["SCRIPT_NAME"] = "/cgi-bin/tvklik";
    return in.fastcgi(tvklikBin(), env);
}

CgiResult show(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    env["SCRIPT_NAME"] = "/cgi-bin/tvbanner";
    return in.fastcgi(tvbannerBin(), env);
}

std::vector<std::string> logLines(const Instance& in) {
    std::vector<std::string> out;
    std::istringstream text(in.readFile(in.dataFile("tervio.log")));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
}

// Whether the process sits in a read(2) (the worker waiting for the rest of
// a request), from /proc/PID/syscall.
bool inRead(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return f >> number && number == SYS_read;
}

}  // namespace

TEST(FastCgi, NoFieldCookieOrCampaignReachesTheNextRequest) {
    Instance in;
    in.writeConf({{7, "http://general.example/"}});
    withCampaigns(in, {makeKampan("a", "z1"), makeKampan("b", "z2")});

    // A click that names a campaign, then one that names none.
    EXPECT_EQ(locationOf(click(in, "qc=a&qspage=p1")), "http://example.com/a");
    const pid_t worker = in.workerPid(tvklikBin());
    ASSERT_GT(worker, 0);
    EXPECT_EQ(locationOf(click(in, "qspage=p2", {{"REMOTE_ADDR", "10.9.9.9"}})), "http://general.example/");
    EXPECT_EQ(in.workerPid(tvklikBin()), worker);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);

    // A zone and a cookie, then neither: the next display may be any
    // campaign and is the visitor's first.
    CgiResult first = show(in, "page=p&zona=z1", {{"HTTP_COOKIE", "a=5"}});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(first.has("Set-Cookie: a=6;")) << first.out;
    const pid_t shower = in.workerPid(tvbannerBin());
    for (int i = 0; i < 40; ++i) {
        CgiResult r = show(in, "page=p");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Set-Cookie: a=1;") || r.has("Set-Cookie: b=1;")) << r.out;
    }
    EXPECT_GT(in.records()[1].CelkemZobr, 0u) << "the zone of the first display stayed";
    EXPECT_EQ(in.workerPid(tvbannerBin()), shower);
}

TEST(FastCgi, BrokenBodyThenFieldsOnTheSameWorker) {
    Instance in;
    in.writeConf({{7, "http://general.example/"}});
    withCampaigns(in, {makeKampan("a")});
    Env post = {{"SCRIPT_NAME", "/cgi-bin/tvklik"}, {"REMOTE_ADDR", "10.8.8.8"}};
    struct { const char* what; std::string body; std::string length; const char* location; } cases[] = {
        {"a body shorter than its length", "qc=a", "400", "http://general.example/"},
        {"fields", "qc=a&qspage=x", "", "http://example.com/a"},
        {"a body over 4 MiB", "qc=a&qspage=" + std::string((4u << 20) + 1, 'x'), "", "http://general.example/"},
        {"fields again", "qc=a", "", "http://example.com/a"},
        {"no body", "", "", "http://general.example/"},
    };
    pid_t worker = -1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env env = post;
        if (!c.length.empty()) env["CONTENT_LENGTH"] = c.length;
        CgiResult r = in.fastcgi(tvklikBin(), env, c.body);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(locationOf(r), c.location) << r.out;
        if (worker < 0) worker = in.workerPid(tvklikBin());
        EXPECT_EQ(in.workerPid(tvklikBin()), worker);
    }
}

TEST(FastCgi, EachRequestReadsTheConfigurationAndCampaignFileAsTheyAreThen) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    for (const char* url : {"http://first.example/", "http://second.example/"}) {
        in.writeConf({{7, url}});
        EXPECT_EQ(locationOf(click(in, "qc=nobody")), url);
    }
    // The campaign file replaced by a rename (as packing does): the next
    // display chooses and counts in the new file.
    show(in, "page=p");
    Instance other;
    other.writeRecords({makeKampan("b")});
    std::filesystem::copy_file(other.dataFile("kampane.dat"), in.dataFile("kampane.new"));
    std::filesystem::rename(in.dataFile("kampane.new"), in.dataFile("kampane.dat"));
    CgiResult r = show(in, "page=p");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("Set-Cookie: b=1;")) << r.out;
    ASSERT_EQ(in.records().size(), 1u);
    EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
    // Replaced once more, then grown in place (as the editor appends): the
    // click counts in the file as it is.
    EXPECT_EQ(locationOf(click(in, "qc=b")), "http://example.com/b");
    std::filesystem::copy_file(other.dataFile("kampane.dat"), in.dataFile("kampane.new"));
    std::filesystem::rename(in.dataFile("kampane.new"), in.dataFile("kampane.dat"));
    EXPECT_EQ(locationOf(click(in, "qc=b")), "http://example.com/b");
    in.writeRecords({in.records()[0], makeKampan("c")});
    EXPECT_EQ(locationOf(click(in, "qc=c")), "http://example.com/c");
    ASSERT_EQ(in.records().size(), 2u);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    EXPECT_EQ(in.records()[1].CelkemKlik, 1u);
}

// A worker need not read an unchanged configuration again, but one changed
// in place (same length, same file) is read at the next request, also after
// the worker has served requests with it for a while.
TEST(FastCgi, AConfigurationChangedInPlaceIsReadAtTheNextRequest) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    in.writeConf({{7, "http://first.example/"}});
    ::sleep(3);  // older than the file system clock's tick can hide a change
    for (int i = 0; i < 3; ++i) EXPECT_EQ(locationOf(click(in, "qc=nobody")), "http://first.example/");
    const auto inode = [&] {
        struct stat st{};
        ::stat((in.dir() / "tervio.conf").c_str(), &st);
        return st.st_ino;
    };
    const ino_t before = inode();
    {
        std::fstream conf(in.dir() / "tervio.conf", std::ios::in | std::ios::out | std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(conf)), {});
        text.replace(text.find("first"), 5, "other");
        conf.seekp(0);
        conf << text;
    }
    ASSERT_EQ(inode(), before);
    EXPECT_EQ(locationOf(click(in, "qc=nobody")), "http://other.example/");
}

// A failing request answers as the CGI program does (status 1, nothing
// written, one ERROR line, data files as they were), and the same worker
// process serves the next request.
TEST(FastCgi, AFailedRequestIsAnsweredAsByCgiAndTheSameWorkerServesTheNext) {
    struct Case {
        const char* what;
        bool display;  // tvbanner, else tvklik
        std::function<void(Instance&)> breakIt, repair;
    };
    auto noCampaignFile = [](Instance& in) { fs::remove(in.dataFile("kampane.dat")); };
    auto campaignFileBack = [](Instance& in) { in.writeRecords({makeKampan("a")}); };
    auto hitLogUnwritable = [](Instance& in) { fs::create_directory(in.dataFile("a.hit")); };
    auto hitLogBack = [](Instance& in) { fs::remove(in.dataFile("a.hit")); };
    const Case cases[] = {
        {"click, no kampane.dat", false, noCampaignFile, campaignFileBack},
        {"click, hit log not writable", false, hitLogUnwritable, hitLogBack},
        {"display, no kampane.dat", true, noCampaignFile, campaignFileBack},
        {"display, hit log not writable", true, hitLogUnwritable, hitLogBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeConf({{7, "http://general.example/"}});
        withCampaigns(in, {makeKampan("a")});
        const std::string program = c.display ? tvbannerBin() : tvklikBin();
        auto send = [&](bool viaWorker) {
            Env env = {{"QUERY_STRING", c.display ? "page=p" : "qc=a"},
                       {"SCRIPT_NAME", c.display ? "/cgi-bin/tvbanner" : "/cgi-bin/tvklik"}};
            return viaWorker ? in.fastcgi(program, env) : in.run(program, env);
        };
        // The worker is up, having answered a request that counts nothing.
        ASSERT_EQ(in.fastcgi(program, {{"QUERY_STRING", c.display ? "zona=none" : "qc=nobody"}}).status, 0);
        const pid_t worker = in.workerPid(program);
        ASSERT_GT(worker, 0);

        c.breakIt(in);
        const auto before = dataSnapshot(in);
        CgiResult byCgi = send(false);
        const std::string cgiLine = logLines(in).back();
        CgiResult byWorker = send(true);
        std::vector<std::string> log = logLines(in);
        EXPECT_EQ(byCgi.status, 1);
        EXPECT_EQ(byWorker.status, byCgi.status) << byWorker.err;
        EXPECT_EQ(byWorker.out, byCgi.out);
        // The same ERROR line but for its date and time (22 characters), or,
        // within the same second, the CGI's line counting it.
        EXPECT_EQ(countedEvents(in.readFile(in.dataFile("tervio.log")), "ERROR"), 2);
        std::string last = log.back();
        const std::string once = " (repeated 1 times)";
        if (std::size_t at = last.find(once); at != std::string::npos) last.erase(at, once.size());
        EXPECT_EQ(last.substr(22), cgiLine.substr(22));
        EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
        EXPECT_EQ(in.workerPid(program), worker) << "the failure ended the worker";

        c.repair(in);
        CgiResult next = send(true);
        EXPECT_EQ(next.status, 0) << next.err << next.out;
        EXPECT_EQ(in.workerPid(program), worker);
        ASSERT_EQ(in.records().size(), 1u);
        EXPECT_EQ(c.display ? in.records()[0].CelkemZobr : in.records()[0].CelkemKlik, 1u);
    }
}

TEST(FastCgi, SigtermEndsAnIdleWorkerAtOnce) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    ASSERT_EQ(click(in, "qc=a").status, 0);
    pid_t worker = in.workerPid(tvklikBin());
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGTERM);
    EXPECT_EQ(in.waitWorker(tvklikBin()), 0);
}

TEST(FastCgi, SigtermInARequestFinishesItThenEndsTheWorker) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    ASSERT_EQ(click(in, "qc=a").status, 0);  // the worker is up and idle
    const pid_t worker = in.workerPid(tvklikBin());
    CgiResult r = in.fastcgi(tvklikBin(), {{"SCRIPT_NAME", "/cgi-bin/tvklik"}}, "qc=a&qspage=p", [&] {
        for (int i = 0; i < 1000 && !inRead(worker); ++i) ::usleep(10000);
        ::kill(worker, SIGTERM);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(locationOf(r), "http://example.com/a");
    EXPECT_EQ(in.records()[0].CelkemKlik, 2u);
    EXPECT_EQ(in.waitWorker(tvklikBin()), 0);
}

namespace {

// The second field of each line of a campaign's hit log ("R" a display,
// "C" a click), counted.
std::map<std::string, int> hitKinds(const Instance& in, const std::string& campaign) {
    std::map<std::string, int> kinds;
    std::istringstream text(in.readFile(in.dataFile(campaign + ".hit")));
    for (std::string line; std::getline(text, line);) {
        std::size_t tab = line.find('\t');
        ++kinds[line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1)];
    }
    return kinds;
}

// The campaign a display answer shows (its cookie's name), "" for the
// backup banner.
std::string shownCampaign(const CgiResult& r) {
    std::size_t at = r.out.find("Set-Cookie: ");
    if (at == std::string::npos) return "";
    return r.out.substr(at + 12, r.out.find('=', at) - at - 12);
}

}  // namespace

// Displays and clicks through the workers while the administrator packs,
// resets the daily counts and saves campaigns: every count has its line and
// its answer, and no limit is passed.
TEST(FastCgiConcurrency, DisplaysAndClicksDuringPackingResetsAndSavesAreCountedWithinTheLimits) {
    Instance in;
    in.init();
    constexpr uint32_t DISPLAY_LIMIT = 12, DAILY_LIMIT = 3;
    const std::vector<std::string> names = {"cap", "daily", "free"};
    Kampan closed = makeKampan("gone");  // dropped by the first packing
    closed.stav_vypnout = 1;
    in.writeRecords({makeKampan("cap", "", {{"ukoncit", std::to_string(DISPLAY_LIMIT)}}), closed,
                     makeKampan("daily", "", {{"MaxDen", std::to_string(DAILY_LIMIT)}}), makeKampan("free")});
    in.writeFile(in.dataFile("nonssi.log"), "");

    constexpr int DISPLAY_THREADS = 3, DISPLAYS = 80, CLICKS = 90;
    std::mutex answersLock;
    std::map<std::string, int> shown;  // successful display answers by campaign
    std::atomic<int> failures{0}, finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < DISPLAY_THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < DISPLAYS; ++i) {
                CgiResult r = show(in, "page=p");
                if (r.status != 0) ++failures;
                std::lock_guard<std::mutex> hold(answersLock);
                ++shown[shownCampaign(r)];
            }
            ++finished;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < CLICKS; ++i) {
            const std::string& name = names[i % names.size()];
            if (locationOf(click(in, "qc=" + name + "&qspage=p")) != "http://example.com/" + name) ++failures;
        }
        ++finished;
    });
    // The administrator's work goes on while requests arrive (at most 8 rounds).
    int resets = 0;
    for (int round = 0; round < 8 && (round < 3 || finished < DISPLAY_THREADS + 1); ++round) {
        EXPECT_EQ(in.asAdmin("tvPackKampan").status, 0);
        EXPECT_EQ(in.asAdmin("tvVynulovatDenni").status, 0);
        ++resets;
        const std::string& name = names[round % names.size()];
        CgiResult saved = in.asAdmin(
            "tvFrEditKam",
            {{"OldNazevKampan", name}, {"nazev", name}, {"start", "0"}, {"druh", "1"},
             {"ukoncit", name == "cap" ? std::to_string(DISPLAY_LIMIT) : "1000000"},
             {"MaxDen", name == "daily" ? std::to_string(DAILY_LIMIT) : "0"}, {"vaha", "5"},
             {"UrlSite", "http://example.com/" + name}, {"UrlBanners", "http://img.example.com/" + name + ".gif"},
             {"SSIBorder", "1"}, {"zona", ""}, {"poznamka", "saved in round " + std::to_string(round)}},
            "saveedit");
        EXPECT_EQ(saved.status, 0) << saved.out;
        EXPECT_FALSE(saved.has("Errors correction")) << saved.out;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);

    const std::vector<Kampan> after = in.records();
    ASSERT_EQ(after.size(), names.size());
    int displays = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Kampan& k = after[i];
        ASSERT_EQ(std::string(k.nazev), names[i]);
        std::map<std::string, int> lines = hitKinds(in, names[i]);
        EXPECT_EQ(k.CelkemZobr, static_cast<uint32_t>(lines["R"]));
        EXPECT_EQ(k.CelkemZobr, static_cast<uint32_t>(shown[names[i]]));
        EXPECT_EQ(k.CelkemKlik, static_cast<uint32_t>(lines["C"]));
        EXPECT_EQ(k.CelkemKlik, static_cast<uint32_t>(CLICKS / names.size()));
        EXPECT_NE(std::string(k.poznamka).find("saved in round"), std::string::npos);
        displays += static_cast<int>(k.CelkemZobr);
    }
    EXPECT_EQ(displays + shown[""], DISPLAY_THREADS * DISPLAYS);
    // The display limit holds outright; the daily one between two resets.
    EXPECT_LE(after[0].CelkemZobr, DISPLAY_LIMIT);
    EXPECT_LE(after[1].DnesZobr, DAILY_LIMIT);
    EXPECT_LE(after[1].CelkemZobr, DAILY_LIMIT * static_cast<uint32_t>(resets + 1));
    EXPECT_GT(after[2].CelkemZobr, 0u);
}

// A worker keeps the showable campaigns per choice between requests. Every
// change of the records reaches its next display at once (the same clock
// tick included): a change in place by the store's writers (the editor, the
// daily reset), a limit reached through another process, a campaign added.
TEST(FastCgi, TheKeptChoiceFollowsEveryChangeOfTheRecords) {
    Instance in;
    Kampan a = makeKampan("a"), b = makeKampan("b");
    a.druh = 1;
    a.ukoncit = 1000;
    a.MaxDen = 3;
    b.vaha = 0;
    withCampaigns(in, {a, b});
    copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
    FileCampaignStore store;  // the writers the administration pages use
    auto shown = [&] { return shownCampaign(show(in, "page=p")); };

    EXPECT_EQ(shown(), "a");
    ASSERT_TRUE(store.edit("b", [](Kampan& k) { k.vaha = 5; }).ok());
    ASSERT_TRUE(store.edit("a", [](Kampan& k) { k.vaha = 0; }).ok());
    EXPECT_EQ(shown(), "b");
    ASSERT_TRUE(store.editAll([](Kampan& k) {
        k.vaha = k.nazev == std::string("a") ? 1 : 0;
        return true;
    }).ok());
    EXPECT_EQ(shown(), "a");
    // The daily limit reached by displays of another process (CGI).
    in.run(tvbannerBin(), {{"QUERY_STRING", "page=p"}});
    EXPECT_EQ(in.records()[0].DnesZobr, 3u);
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(in.records()[0].DnesZobr, 3u);
    // The daily reset shows it again.
    ASSERT_TRUE(store.editAll([](Kampan& k) {
        k.DnesZobr = 0;
        return true;
    }).ok());
    EXPECT_EQ(shown(), "a");
    // A campaign added (as the editor appends) in a zone asked for.
    ASSERT_TRUE(store.append(makeKampan("c", "zc")).ok());
    EXPECT_EQ(shownCampaign(show(in, "page=p&zona=zc")), "c");
    EXPECT_EQ(in.records()[0].CelkemZobr, 4u);
}

// A worker keeps kampane.lck and the hit logs open from one request to the
// next, but writes only to the files their paths name then: a hit log
// renamed (packing keeps the old one as .bak, log rotation) or removed gets
// the next line in a new file, and a lock file removed is not locked any
// more: the worker waits for whoever holds the one named now.
TEST(FastCgi, KeptFilesAreUsedOnlyWhileTheirPathsNameThem) {
    Instance in;
    withCampaigns(in, {makeKampan("a")});
    auto lines = [&](const std::string& file) {
        const std::string text = in.readFile(in.dataFile(file));
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_EQ(shownCampaign(show(in, "page=p")), "a");
    ASSERT_EQ(lines("a.hit"), 1);

    std::filesystem::rename(in.dataFile("a.hit"), in.dataFile("a.hit.bak"));
    EXPECT_EQ(locationOf(click(in, "qc=a")), "http://example.com/a");
    ASSERT_EQ(shownCampaign(show(in, "page=p")), "a");
    EXPECT_EQ(lines("a.hit.bak"), 1);
    EXPECT_EQ(lines("a.hit"), 2);

    std::filesystem::remove(in.dataFile("a.hit"));
    ASSERT_EQ(shownCampaign(show(in, "page=p")), "a");
    EXPECT_EQ(locationOf(click(in, "qc=a")), "http://example.com/a");
    EXPECT_EQ(lines("a.hit"), 2);

    // kampane.lck removed and made again by another process, which holds it.
    std::filesystem::remove(in.dataFile("kampane.lck"));
    auto held = std::make_unique<FileLock>(in.dataFile("kampane.lck"));
    ASSERT_TRUE(held->locked());
    std::thread display([&] { EXPECT_EQ(shownCampaign(show(in, "page=p")), "a"); });
    std::thread clicked([&] { EXPECT_EQ(locationOf(click(in, "qc=a")), "http://example.com/a"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(lines("a.hit"), 2) << "counted while another process held the campaign lock";
    EXPECT_EQ(in.records()[0].CelkemZobr, 3u);
    held.reset();
    display.join();
    clicked.join();
    EXPECT_EQ(lines("a.hit"), 4);
    EXPECT_EQ(in.records()[0].CelkemZobr, 4u);
    EXPECT_EQ(in.records()[0].CelkemKlik, 3u);
}
