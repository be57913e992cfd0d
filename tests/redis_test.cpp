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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "common/redis_connection.h"
#include "common/redis_store.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// A redis-server of the test's own, with no persistence.
class RedisServer {
public:
    RedisServer() : dir_(fs::temp_directory_path() / ("tvredis-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        start();
    }
    ~RedisServer() {
        stop();
        fs::remove_all(dir_);
    }
    std::string address() const { return "unix:" + socket(); }

    void start() {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string sock = socket();
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("redis-server", "redis-server", "--save", "", "--appendonly", "no", "--port", "0",
                     "--unixsocket", sock.c_str(), "--daemonize", "no", "--dir", dir_.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready when it answers (at most 10 s).
        for (int i = 0; i < 1000; ++i) {
            RedisConnection c;
            c.use(address());
            Reply r;
            if (c.command({"PING"}, r).ok()) return;
            ::usleep(10000);
        }
        FAIL() << "redis-server did not start";
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        fs::remove(socket());
    }
    std::string socket() const { return (dir_ / "redis.sock").string(); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

class SharedStore : public ::testing::Test {
protected:
    void SetUp() override {
        Reply r;
        connection().command({"FLUSHALL"}, r);
    }
    static void SetUpTestSuite() { server_ = new RedisServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static RedisConnection& connection() {
        static RedisConnection c;
        c.use(server_->address());
        return c;
    }
    static std::string address() { return server_->address(); }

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
    long streamLength() const {
        Reply r;
        EXPECT_TRUE(connection().command({"XLEN", redis_keys::HITS}, r).ok());
        return r ? static_cast<long>(r->integer) : -1;
    }
    static long lines(const Instance& in, const std::string& file, char type = 0) {
        std::ifstream f(in.dataFile(file));
        long n = 0;
        for (std::string line; std::getline(f, line);)
            if (!type || line.find(std::string("\t") + type + "\t") != std::string::npos) ++n;
        return n;
    }

    static RedisServer* server_;
};
RedisServer* SharedStore::server_ = nullptr;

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
    long errors = 0;
    for (std::size_t at = 0; (at = log.find("ERROR", at)) != std::string::npos; ++at) ++errors;
    EXPECT_EQ(errors, 3) << log;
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
    Status s = store.countClick("a", [&](const Kampan&) { wrote = true; return Status::OK(); }, counted);
    EXPECT_TRUE(storeUnreachable(s));
    EXPECT_STREQ(counted.UrlSite, "http://a.example/");
    EXPECT_FALSE(wrote);
    server_->start();
}

// The form writes the address as line 16 (line 15 left empty); without an
// address the file keeps its 14 lines.
TEST(StoreSetting, SavedAsLineSixteen) {
    for (const std::string store : {"unix:/run/redis.sock", ""}) {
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
