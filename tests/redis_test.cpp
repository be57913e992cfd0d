// The shared store (Redis) through the built programs: a real redis-server
// on a Unix socket in a temporary directory, persistence off, stopped by pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "admin/front/tervio.h"
#include "common/redis_connection.h"
#include "common/redis_store.h"
#include "common/robots.h"
#include "common/stdio_file.h"
#include "tests/click_window.h"
#include "tests/events.h"
#include "tests/harness.h"
#include "tests/redis_server.h"

using namespace tvtest;

namespace {

class SharedStore : public WithRedis {
protected:

    Env env(Env e = {}) const {
        e["TERVIO_STORE"] = address();
        return e;
    }
    CgiResult display(const Instance& in, const std::string& query, Env e = {}) const {
        e["QUERY_STRING"] = query;
        return in.run(tvbannerBin(), env(e));
    }
    CgiResult click(const Instance& in, const std::string& query, Env e = {}) const {
        e["QUERY_STRING"] = query;
        return in.run(tvklikBin(), env(e));
    }
    // Runs a store command (tvdrain, tvstore ...) in the instance; exit status.
    int tool(const Instance& in, const std::string& command, const std::string& extraEnv = "") const {
        const std::string bin = fs::path(tvklikBin()).parent_path().string() + "/";
        const std::string line = "cd '" + in.dir().string() + "' && TERVIO_STORE='" + address() + "' " +
                                 extraEnv + " " + bin + command + " >/dev/null 2>&1";
        int st = std::system(line.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    // The store's records, as tvstore export writes them into the instance.
    std::vector<Kampan> stored(const Instance& in) const {
        EXPECT_EQ(tool(in, "tvstore export"), 0);
        return in.records();
    }
    // The store's address as tervio.conf's line 16 (after an empty line 15),
    // for the programs run without TERVIO_STORE (the administration pages).
    void storeInConf(const Instance& in) const {
        std::ofstream(in.dir() / "tervio.conf", std::ios::app) << "\n" << address() << "\n";
    }
    void moveIn(const Instance& in, const std::vector<Kampan>& records) const {
        in.writeRecords(records);
        ASSERT_EQ(tool(in, "tvstore import"), 0);
        fs::remove(in.dataFile("kampane.dat"));  // the store holds them now
    }
    // `count` display lines of the campaign put onto the stream as the
    // displays do, sent in one pipeline.
    void fillStream(const std::string& campaign, long count) const {
        redisContext* c = redisConnectUnix(server_->socket().c_str());
        ASSERT_TRUE(c && !c->err);
        const std::string file = campaign + ".hit";
        const std::string line = "1700000000\tR\t10.0.0.1\t/img/" + campaign + ".gif\t0\tp\t0.000100 s\t\n";
        for (long i = 0; i < count; ++i)
            redisAppendCommand(c, "XADD %s * f %b l %b", redis_keys::HITS, file.data(), file.size(), line.data(),
                               line.size());
        for (long i = 0; i < count; ++i) {
            void* reply = nullptr;
            ASSERT_EQ(redisGetReply(c, &reply), REDIS_OK);
            freeReplyObject(reply);
        }
        redisFree(c);
    }
    static long lines(const Instance& in, const std::string& file, char type = 0) {
        std::ifstream f(in.dataFile(file));
        long n = 0;
        for (std::string line; std::getline(f, line);)
            if (!type || line.find(std::string("\t") + type + "\t") != std::string::npos) ++n;
        return n;
    }

};

Kampan live(const std::string& name, const Fields& overrides = {}) {
    Fields f = {{"UrlSite", "http://" + name + ".example/"}, {"UrlBanners", "/img/" + name + ".gif"}};
    f.insert(f.end(), overrides.begin(), overrides.end());
    return makeKampan(name, "", f);
}

const Kampan* named(const std::vector<Kampan>& records, const std::string& name) {
    for (const Kampan& k : records)
        if (name == k.nazev) return &k;
    return nullptr;
}

TEST_F(SharedStore, MoveInAndOutGivesTheSameBytes) {
    Instance in;
    in.writeRecords({live("a"), live("b", {{"CelkemZobr", "77"}, {"poznamka", "x\ty"}}), live("c")});
    const std::string before = in.readFile(in.dataFile("kampane.dat"));
    ASSERT_EQ(tool(in, "tvstore import"), 0);
    fs::remove(in.dataFile("kampane.dat"));
    ASSERT_EQ(tool(in, "tvstore export"), 0);
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), before);
    EXPECT_NE(tool(in, "tvstore sideways"), 0);
}

// Counts and lines: every answered display is counted once and its line
// reaches the hit log through the drain (run by an administration page).
TEST_F(SharedStore, DisplaysAreCountedAndDrainedIntoTheHitLogs) {
    Instance in;
    in.writeConf();
    storeInConf(in);
    in.init();
    moveIn(in, {live("a"), live("b", {{"vaha", "3"}}), live("off", {{"vaha", "0"}})});
    int banners = 0;
    for (int i = 0; i < 20; ++i) {
        CgiResult r = display(in, "page=p" + std::to_string(i));
        ASSERT_EQ(r.status, 0) << r.err;
        if (r.has("/img/")) ++banners;
    }
    EXPECT_EQ(banners, 20);
    EXPECT_EQ(streamLength(), 20);
    EXPECT_FALSE(in.exists(in.dataFile("a.hit")));  // nothing written by the display itself
    CgiResult page = in.asAdmin("tvFrSeznam", {}, "", "mirtel");
    ASSERT_EQ(page.status, 0);
    EXPECT_EQ(streamLength(), 0);
    std::vector<Kampan> r = stored(in);
    EXPECT_EQ(named(r, "a")->CelkemZobr + named(r, "b")->CelkemZobr, 20u);
    EXPECT_EQ(named(r, "off")->CelkemZobr, 0u);
    EXPECT_EQ(lines(in, "a.hit", 'R'), named(r, "a")->CelkemZobr);
    EXPECT_EQ(lines(in, "b.hit", 'R'), named(r, "b")->CelkemZobr);
    EXPECT_EQ(named(r, "a")->DnesZobr, named(r, "a")->CelkemZobr);
}

// Parallel displays never pass a daily or a total limit.
TEST_F(SharedStore, ParallelDisplaysKeepTheLimits) {
    Instance in;
    in.writeConf();
    moveIn(in, {live("daily", {{"MaxDen", "50"}}), live("total", {{"druh", "1"}, {"ukoncit", "100"}})});
    std::atomic<int> banners{0}, backups{0}, failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CgiResult r = display(in, "page=x");
                if (r.status != 0) ++failures;
                else if (r.has("/img/")) ++banners;
                else ++backups;
            }
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(banners, 150);
    EXPECT_EQ(backups, 650);
    std::vector<Kampan> r = stored(in);
    EXPECT_EQ(named(r, "daily")->DnesZobr, 50u);
    EXPECT_EQ(named(r, "total")->CelkemZobr, 100u);
    ASSERT_EQ(tool(in, "tvdrain"), 0);
    EXPECT_EQ(lines(in, "daily.hit"), 50);
    EXPECT_EQ(lines(in, "total.hit"), 100);
}

// Two instances ("two machines") share the store: an image display on one,
// the click without a name on the other credits the campaign shown.
TEST_F(SharedStore, ClickOnAnotherInstanceFindsTheDisplay) {
    Instance a, b;
    a.writeConf();
    b.writeConf({{7, "http://general.example/"}});
    moveIn(a, {live("first"), live("second", {{"zona", "z2"}})});
    const Env visitor = {{"REMOTE_ADDR", "10.1.2.3"}};
    CgiResult shown = display(a, "mode=img&zona=z2&page=home", visitor);
    ASSERT_TRUE(shown.has("Location: /img/second.gif")) << shown.status << shown.out << shown.err;

    CgiResult noName = click(b, "", visitor);
    EXPECT_TRUE(noName.has("Location: http://second.example/")) << noName.out;
    CgiResult stranger = click(b, "", {{"REMOTE_ADDR", "10.9.9.9"}});
    EXPECT_TRUE(stranger.has("Location: http://general.example/")) << stranger.out;
    CgiResult named1 = click(b, "qc=first");
    EXPECT_TRUE(named1.has("Location: http://first.example/")) << named1.out;

    std::vector<Kampan> r = stored(a);
    EXPECT_EQ(named(r, "second")->CelkemKlik, 1u);
    EXPECT_EQ(named(r, "first")->CelkemKlik, 1u);
    EXPECT_EQ(named(r, "second")->CelkemZobr, 1u);
    ASSERT_EQ(tool(a, "tvdrain"), 0);
    EXPECT_EQ(lines(a, "second.hit", 'C'), 1);
    EXPECT_EQ(lines(a, "first.hit", 'C'), 1);
    EXPECT_FALSE(b.exists(b.dataFile("second.hit")));
}

// The repeated-click window lives in the count itself: 4 clicks of one
// address within a second, sent to two web servers (as CGI programs and as
// FastCGI workers), count once; the edge is the window's length, as in the
// files.
TEST_F(SharedStore, RepeatedClickWindowHoldsAcrossServers) {
    Instance a, b;
    writeConfWithWindow(a, "30");
    writeConfWithWindow(b, "30");
    moveIn(a, {live("shop"), live("other")});
    Env visitor = env({{"REMOTE_ADDR", "10.1.2.3"}, {"QUERY_STRING", "qc=shop"}});
    const CgiResult answers[] = {a.run(tvklikBin(), visitor), b.run(tvklikBin(), visitor),
                                 a.fastcgi(tvklikBin(), visitor), b.fastcgi(tvklikBin(), visitor)};
    for (const CgiResult& r : answers) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Location: http://shop.example/")) << r.out;
    }
    EXPECT_EQ(named(stored(a), "shop")->CelkemKlik, 1u);
    EXPECT_EQ(streamLength(), 1);
    ASSERT_EQ(click(b, "qc=shop", {{"REMOTE_ADDR", "10.1.2.4"}}).status, 0);  // another visitor
    ASSERT_EQ(click(b, "qc=other", {{"REMOTE_ADDR", "10.1.2.3"}}).status, 0);  // another campaign
    std::vector<Kampan> r = stored(a);
    EXPECT_EQ(named(r, "shop")->CelkemKlik, 2u);
    EXPECT_EQ(named(r, "other")->CelkemKlik, 1u);
    const std::string key = std::string(redis_keys::CLICKED) + "4:shop:10.1.2.3";
    Reply ttl;
    ASSERT_TRUE(connection().command({"TTL", key}, ttl).ok());
    EXPECT_GT(ttl->integer, 20);
    EXPECT_LE(ttl->integer, 35);

    struct { int64_t ago; unsigned counted; } edges[] = {{30, 0}, {31, 1}};
    for (const auto& e : edges) {
        SCOPED_TRACE(e.ago);
        const std::string edgeKey = std::string(redis_keys::CLICKED) + "4:shop:10.7.7.7";
        bool decided = false;
        for (int attempt = 0; attempt < 5 && !decided; ++attempt) {
            const uint32_t before = named(stored(a), "shop")->CelkemKlik;
            const int64_t now = freshSecond();
            Reply set;
            ASSERT_TRUE(connection().command({"SET", edgeKey, std::to_string(now - e.ago)}, set).ok());
            ASSERT_EQ(click(a, "qc=shop", {{"REMOTE_ADDR", "10.7.7.7"}}).status, 0);
            if (std::time(nullptr) != now) continue;  // the clock turned meanwhile
            EXPECT_EQ(named(stored(a), "shop")->CelkemKlik, before + e.counted);
            decided = true;
        }
        EXPECT_TRUE(decided) << "the clock turned during every attempt";
    }
}

// Packing and the daily reset on the shared records while displays run:
// no count is lost or made twice.
TEST_F(SharedStore, PackAndResetWhileDisplaysRun) {
    Instance in;
    in.writeConf();
    storeInConf(in);
    in.init();
    moveIn(in, {live("gone", {{"stav_vypnout", "1"}}), live("kept")});
    std::atomic<int> banners{0}, failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                CgiResult r = display(in, "page=x");
                if (r.status != 0) ++failures;
                else if (r.has("/img/kept.gif")) ++banners;
            }
        });
    int resets = 0;
    std::thread admin([&] {
        EXPECT_EQ(in.asAdmin("tvPackKampan").status, 0);
        for (; resets < 15; ++resets) EXPECT_EQ(in.asAdmin("tvVynulovatDenni").status, 0);
    });
    for (auto& t : workers) t.join();
    admin.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(banners, 180);
    std::vector<Kampan> r = stored(in);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].CelkemZobr, 180u);
    ASSERT_EQ(tool(in, "tvdrain"), 0);
    EXPECT_EQ(lines(in, "kept.hit", 'R'), 180);
}

// A persistent worker keeps the records between requests and fetches only
// the counters while nothing else changed: it still sees every count and
// every change made elsewhere.
TEST_F(SharedStore, AWorkerSeesCountsAndChangesMadeElsewhere) {
    Instance in;
    in.writeConf();
    moveIn(in, {live("a"), live("b")});
    RedisCampaignStore worker;
    worker.use(address());
    auto displays = [&] {
        uint32_t sum = 0;
        EXPECT_TRUE(worker.scan([&](const Kampan& k) { sum += k.CelkemZobr; }).ok());
        return sum;
    };
    EXPECT_EQ(displays(), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(display(in, "page=x").status, 0);
    EXPECT_EQ(displays(), 3u);
    in.writeRecords({live("a", {{"UrlSite", "http://moved.example/"}})});
    ASSERT_EQ(tool(in, "tvstore import"), 0);
    Kampan k;
    ASSERT_TRUE(worker.find("a", k).ok());
    EXPECT_STREQ(k.UrlSite, "http://moved.example/");
    EXPECT_TRUE(worker.find("b", k).isNotFound());
    EXPECT_EQ(displays(), 0u);
    ASSERT_EQ(display(in, "page=x").status, 0);
    EXPECT_EQ(displays(), 1u);
}

// HEAD requests and speculative fetches count nothing in the shared store
// either: no stream entry, no counter, no recent display for the click.
TEST_F(SharedStore, HeadAndPrefetchCountNothing) {
    Instance in;
    in.writeConf();
    moveIn(in, {live("a")});
    const Env kinds[] = {{{"REQUEST_METHOD", "HEAD"}}, {{"HTTP_SEC_PURPOSE", "prefetch"}}, {{"HTTP_PURPOSE", "prefetch"}}};
    for (const Env& kind : kinds) {
        CgiResult r = display(in, "mode=img&page=p", kind);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Location: /img/a.gif")) << r.out;
        r = click(in, "qc=a&qspage=p", kind);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Location: http://a.example/")) << r.out;
    }
    EXPECT_EQ(streamLength(), 0);
    Reply r;
    ASSERT_TRUE(connection().command({"KEYS", std::string(redis_keys::NONSSI) + "*"}, r).ok());
    EXPECT_EQ(r->elements, 0u);
    std::vector<Kampan> records = stored(in);
    EXPECT_EQ(named(records, "a")->CelkemZobr + named(records, "a")->CelkemKlik, 0u);
    ASSERT_EQ(display(in, "mode=img&page=p").status, 0);  // a visit counts
    EXPECT_EQ(streamLength(), 1);
}

// A drain killed after any step loses no line and writes none twice.
TEST_F(SharedStore, DrainKilledAtEveryStep) {
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        Reply r;
        connection().command({"FLUSHALL"}, r);
        Instance in;
        in.writeConf();
        moveIn(in, {live("a")});
        for (int i = 0; i < 5; ++i) ASSERT_EQ(display(in, "page=x").status, 0);
        ASSERT_EQ(tool(in, "tvdrain"), 0);
        for (int i = 0; i < 7; ++i) ASSERT_EQ(display(in, "page=y").status, 0);
        EXPECT_EQ(tool(in, "tvdrain", "TERVIO_DRAIN_STOP_AFTER=" + std::to_string(step)), 3);
        ASSERT_EQ(tool(in, "tvdrain"), 0);
        EXPECT_EQ(lines(in, "a.hit"), 12);
        EXPECT_EQ(streamLength(), 0);
        EXPECT_FALSE(in.exists(in.dataFile("drain.journal")));
    }
}

// A long stream holds no page hostage: a logged-in user's page moves a
// bounded slice into the hit logs and says how many lines are still waiting,
// an anonymous page moves nothing, a page never waits for a drain already
// running, and tvdrain moves the rest.
TEST_F(SharedStore, APageDrainsASliceAndTvdrainTheRest) {
    Instance in;
    in.writeConf();
    storeInConf(in);
    in.init();
    moveIn(in, {live("a")});
    const long total = 300000;
    fillStream("a", total);
    ASSERT_EQ(streamLength(), total);
    auto notice = [](long waiting) {
        return std::to_string(waiting) + " visit lines are not yet in the statistics";
    };

    ASSERT_EQ(in.admin({}).status, 0);  // the login page
    EXPECT_EQ(streamLength(), total);
    {
        FileLock running(in.dataFile("drain.lck").string());  // as tvdrain holds it
        CgiResult page = in.asAdmin("tvFrSeznam");
        ASSERT_EQ(page.status, 0) << page.out;
        EXPECT_TRUE(page.has(notice(total))) << page.out;
        EXPECT_EQ(streamLength(), total);
    }

    CgiResult page = in.asAdmin("tvFrSeznam");
    ASSERT_EQ(page.status, 0) << page.out;
    const long drained = lines(in, "a.hit");
    EXPECT_GT(drained, 0);
    EXPECT_LE(drained, DRAIN_PAGE_LINES);
    EXPECT_EQ(streamLength(), total - drained);
    EXPECT_TRUE(page.has(notice(total - drained))) << page.out;

    ASSERT_EQ(tool(in, "tvdrain"), 0);
    EXPECT_EQ(lines(in, "a.hit", 'R'), total);
    EXPECT_EQ(streamLength(), 0);
    CgiResult after = in.asAdmin("tvFrSeznam");
    ASSERT_EQ(after.status, 0);
    EXPECT_FALSE(after.has("not yet in the statistics")) << after.out;
}

// With the store gone a display answers with the backup banner, a click
// redirects, each writes one ERROR line, and nothing is counted; counting
// resumes when the store is back.
TEST_F(SharedStore, StoreStoppedInTheMiddle) {
    Instance in;
    in.writeConf({{6, "<b>backup</b>"}, {7, "http://general.example/"}});
    moveIn(in, {live("a")});
    ASSERT_TRUE(display(in, "page=x").has("/img/a.gif"));
    server_->stop();
    CgiResult shown = display(in, "page=x");
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.has("<b>backup</b>")) << shown.out;
    EXPECT_FALSE(shown.has("Set-Cookie"));
    CgiResult clicked = click(in, "qc=a");
    EXPECT_EQ(clicked.status, 0);
    EXPECT_TRUE(clicked.has("Location: http://general.example/")) << clicked.out;
    CgiResult nameless = click(in, "");
    EXPECT_TRUE(nameless.has("Location: http://general.example/")) << nameless.out;
    std::string log = in.readFile(in.dataFile("tervio.log"));
    EXPECT_EQ(countedEvents(log, "ERROR"), 3) << log;
    EXPECT_NE(log.find(STORE_UNREACHABLE), std::string::npos);

    server_->start();  // empty again: persistence is off
    moveIn(in, {live("a")});
    ASSERT_TRUE(display(in, "page=x").has("/img/a.gif"));
    ASSERT_TRUE(click(in, "qc=a").has("Location: http://a.example/"));
    std::vector<Kampan> r = stored(in);
    EXPECT_EQ(r[0].CelkemZobr, 1u);
    EXPECT_EQ(r[0].CelkemKlik, 1u);
}

// The click of a worker that read the record before the store went away
// still goes to the campaign's address, uncounted.
TEST_F(SharedStore, ClickKnowsTheLastRecordWhenTheStoreIsGone) {
    Instance in;
    in.writeConf();
    moveIn(in, {live("a")});
    RedisCampaignStore store;
    store.use(address());
    Kampan k;
    ASSERT_TRUE(store.find("a", k).ok());
    server_->stop();
    Kampan counted{};
    bool wrote = false;
    ClickWindow window{"10.0.0.1", 60, std::time(nullptr)};
    Status s = store.countClick("a", window, [&](const Kampan&) { wrote = true; return Status::OK(); }, counted);
    EXPECT_TRUE(storeUnreachable(s));
    EXPECT_STREQ(counted.UrlSite, "http://a.example/");
    EXPECT_FALSE(wrote);
    server_->start();
}

// One administration host, the others deliver: the host that moved the
// records in is recorded in the store; a tervio elsewhere answers with the
// administration's address and makes no file, and no drain but the
// administration's moves a line.
TEST_F(SharedStore, OnlyTheAdministrationHostAdministers) {
    Instance admin;
    admin.writeConf();
    storeInConf(admin);
    admin.init();
    moveIn(admin, {live("a")});
    // The address its logged-in pages were opened at.
    const CgiResult list = admin.admin(
        {{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"}, {"tvHidePass", admin.token()}},
        {{"HTTP_HOST", "admin.example:8080"}, {"HTTPS", "on"}});
    ASSERT_EQ(list.status, 0) << list.out;
    fillStream("a", 7);

    Instance web(false);  // a new web host: tervio.conf only
    web.writeConf();
    storeInConf(web);
    const std::string refusal =
        "This host delivers banners only; the administration is at https://admin.example:8080/cgi-bin/tervio?administrator";
    const std::vector<std::pair<std::string, CgiResult>> answers = {
        {"login page", web.admin({}, {{"QUERY_STRING", "administrator"}})},
        {"login", web.admin({{"heslo", "mirtel"}}, {{"QUERY_STRING", "administrator"}})},
        {"list page", web.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"},
                                 {"tvHidePass", admin.token()}})},
    };
    for (const auto& [what, r] : answers) {
        SCOPED_TRACE(what);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has(refusal)) << r.out;
        EXPECT_FALSE(r.has("tvHidePass")) << r.out;
    }
    // No data file but the event log with the refusals.
    for (const auto& e : fs::directory_iterator(web.data())) EXPECT_EQ(e.path().filename(), "tervio.log");
    // Its first run is refused as well (the address from the environment).
    Instance fresh(false);
    const CgiResult first = fresh.admin({}, {{"TERVIO_STORE", address()}});
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(first.has(refusal)) << first.out;
    EXPECT_FALSE(first.has("setup_code")) << first.out;

    // tvdrain elsewhere moves nothing and succeeds (the timer or cron line
    // runs on every host); the administration's moves it all.
    EXPECT_EQ(tool(web, "tvdrain"), 0);
    EXPECT_EQ(streamLength(), 7);
    EXPECT_FALSE(web.exists(web.dataFile("a.hit")));
    ASSERT_EQ(tool(admin, "tvdrain"), 0);
    EXPECT_EQ(lines(admin, "a.hit"), 7);
    EXPECT_EQ(streamLength(), 0);

    // The daily reset from cron: a no-op elsewhere, the reset on the administration.
    ASSERT_EQ(admin.run(tvbannerBin(), {{"QUERY_STRING", "page=p"}}).status, 0);
    EXPECT_EQ(tool(web, "tervio --reset-daily"), 0);
    EXPECT_EQ(stored(admin).at(0).DnesZobr, 1u);
    EXPECT_EQ(tool(admin, "tervio --reset-daily"), 0);
    EXPECT_EQ(stored(admin).at(0).DnesZobr, 0u);
}

// A store from before the record names no administration: every tervio says
// how to name it, and tvstore admin in the administration's instance does;
// it hands the role over to another host as well.
TEST_F(SharedStore, TvstoreAdminNamesTheAdministration) {
    Instance first, second;
    for (Instance* in : {&first, &second}) {
        in->writeConf();
        storeInConf(*in);
        in->init();
    }
    moveIn(first, {live("a")});
    Reply r;
    ASSERT_TRUE(connection().command({"DEL", "tervio:admin"}, r).ok());
    for (Instance* in : {&first, &second}) {
        const CgiResult page = in->asAdmin("tvFrSeznam");
        EXPECT_EQ(page.status, 1);
        EXPECT_TRUE(page.has("The shared store names no administration host: run tvstore admin")) << page.out;
    }
    ASSERT_EQ(tool(first, "tvstore admin http://first.example/cgi-bin/tervio"), 0);
    EXPECT_EQ(first.asAdmin("tvFrSeznam").status, 0);
    CgiResult refused = second.asAdmin("tvFrSeznam");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.has("the administration is at http://first.example/cgi-bin/tervio")) << refused.out;

    // The recorded address is shown as text, and a page opened with a Host
    // header that is no host name records nothing.
    ASSERT_EQ(tool(first, "tvstore admin 'http://first.example/\"><script>x</script>'"), 0);
    for (const std::string host : {"evil.example\"><b>", "evil.example\r\nX: y", "evil.example/../x", ""}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(first.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"},
                               {"tvHidePass", first.token()}},
                              {{"HTTP_HOST", host}})
                      .status,
                  0);
        refused = second.asAdmin("tvFrSeznam");
        EXPECT_TRUE(refused.has("at http://first.example/&quot;&gt;&lt;script&gt;x&lt;/script&gt;")) << refused.out;
        EXPECT_FALSE(refused.has("<script>") || refused.has("evil.example")) << refused.out;
    }

    ASSERT_EQ(tool(second, "tvstore admin"), 0);
    EXPECT_EQ(second.asAdmin("tvFrSeznam").status, 0);
    refused = first.asAdmin("tvFrSeznam");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.has("This host delivers banners only; the administration is another host")) << refused.out;
}

// A new installation saving the address of a store that no host
// administers becomes its administration; a host joining a store that has
// one is refused from then on.
TEST_F(SharedStore, TheFirstSaveOfAnUnclaimedStoreClaimsIt) {
    Instance first(false), second(false);
    std::vector<CgiResult> saved;
    for (Instance* in : {&first, &second}) {
        Fields f = {{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniStore", address()},
                    {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"}, {"setup_code", in->setupCode()}};
        saved.push_back(in->admin(f));
        EXPECT_TRUE(in->readFile(in->dir() / "tervio.conf").ends_with("\n" + address() + "\n"));
    }
    EXPECT_EQ(saved[0].status, 0) << saved[0].out;
    // The second is saved as a web host, and its answer says so.
    EXPECT_EQ(saved[1].status, 1);
    EXPECT_TRUE(saved[1].has("This host delivers banners only")) << saved[1].out;
    EXPECT_EQ(first.asAdmin("tvFrSeznam").status, 0);
    const CgiResult refused = second.asAdmin("tvFrSeznam");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.has("This host delivers banners only")) << refused.out;
}

// The administration's robot list is the store's: a new web host with an
// empty data directory counts no robot of it, and follows its changes; a
// store that holds no list means the default one.
TEST_F(SharedStore, RobotsComeFromTheStore) {
    Instance admin, web(false);
    admin.writeConf();
    storeInConf(admin);
    admin.init();
    web.writeConf();
    const Env googlebot = {{"HTTP_USER_AGENT", "Mozilla/5.0 (compatible; Googlebot/2.1)"}};
    const Env mine = {{"HTTP_USER_AGENT", "MyRobot/1.0"}};
    const Env browser = {{"HTTP_USER_AGENT", "Mozilla/5.0 (Linux; Android 10; CUBOT X30) Chrome/120.0"}};
    // One worker serves the web host throughout: it reads the list again
    // when the store's changed.
    auto counted = [&](const Env& agent) {
        const long before = static_cast<long>(named(stored(admin), "a")->CelkemZobr);
        Env e = env(agent);
        e["QUERY_STRING"] = "page=p";
        const CgiResult r = web.fastcgi(tvbannerBin(), e);
        EXPECT_TRUE(r.has("/img/a.gif")) << r.out;
        return static_cast<long>(named(stored(admin), "a")->CelkemZobr) - before == 1;
    };
    moveIn(admin, {live("a")});
    Reply r;
    ASSERT_TRUE(connection().command({"DEL", "tervio:robots"}, r).ok());
    EXPECT_FALSE(counted(googlebot));  // no list in the store: the default
    EXPECT_TRUE(counted(mine));
    EXPECT_TRUE(counted(browser));

    admin.writeFile(admin.dataFile(ROBOTS_FILE), "# mine\nmyrobot\n");
    ASSERT_EQ(tool(admin, "tvdrain"), 0);
    // A worker asks for the list's stamp once a second at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(counted(googlebot));  // the administration's list, not the default
    EXPECT_FALSE(counted(mine));
    EXPECT_TRUE(counted(browser));

    fs::remove(admin.dataFile(ROBOTS_FILE));  // every visitor counted, as with the files
    ASSERT_EQ(admin.asAdmin("tvFrSeznam").status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(counted(mine));
    EXPECT_TRUE(counted(googlebot));
    EXPECT_TRUE(!fs::exists(web.data()) || fs::is_empty(web.data())) << "the web host needs no file of its own";
}

// The form writes the address as line 16 (line 15 left empty); without an
// address the file keeps its 14 lines. (An address is saved only when the
// store answers.)
using StoreSetting = SharedStore;
TEST_F(StoreSetting, SavedAsLineSixteen) {
    for (const std::string& store : {address(), std::string()}) {
        Instance in(false);
        Fields f = {{"tvIniPathData", "data"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniBanHtml", "http://img/"},
                    {"tvIniStore", store}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                    {"setup_code", in.setupCode()}};
        in.admin(f);
        const std::string conf = in.readFile(in.dir() / "tervio.conf");
        EXPECT_TRUE(conf.ends_with(store.empty() ? "\nhttp://img/\n" : "\nhttp://img/\n\n" + store + "\n")) << conf;
    }
}

TEST(StoreAddress, Forms) {
    StoreAddress a;
    ASSERT_TRUE(parseStoreAddress("redis://cache.lan:6380/2", a));
    EXPECT_EQ(a.host, "cache.lan");
    EXPECT_EQ(a.port, 6380);
    EXPECT_EQ(a.db, 2);
    ASSERT_TRUE(parseStoreAddress("redis://10.0.0.5", a));
    EXPECT_EQ(a.port, 6379);
    ASSERT_TRUE(parseStoreAddress("unix:/run/redis.sock", a));
    EXPECT_TRUE(a.unixSocket);
    EXPECT_EQ(a.path, "/run/redis.sock");
    for (const char* bad : {"", "unix:", "http://x", "redis://h:0/", "redis://h:port", "redis://h/99"})
        EXPECT_FALSE(parseStoreAddress(bad, a)) << bad;
}

}  // namespace
