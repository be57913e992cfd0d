// Counts without robots and without repeated clicks: roboti.dat and the
// repeated-click window, through the built programs.
#include <gtest/gtest.h>


#include <atomic>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/robots.h"
#include "tests/click_window.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

const std::string BOT = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
const std::string BROWSER = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "HeadlessChrome/120.0.0.0 Safari/537.36";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Every file of the data directory but the empty lock files.
std::map<std::string, std::string> snapshot(const Instance& in) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(in.data()))
        if (e.is_regular_file() && e.path().extension() != ".lck")
            files[e.path().filename().string()] = in.readFile(e.path());
    return files;
}

CgiResult click(const Instance& in, const std::string& query, const std::string& address = "10.0.0.7") {
    return in.run(tvklikBin(), {{"REMOTE_ADDR", address}, {"QUERY_STRING", query}});
}

std::string clickLine(int64_t t, const std::string& address) {
    return std::to_string(t) + "\tC\t" + address + "\t-\t0\t-\t0.000100 s\t\n";
}

}  // namespace

TEST(Robots, PatternList) {
    const std::string list = "# comment with bot in it\n\nGooglebot\r\n  curl/ \nfacebookexternalhit\n#spider\n";
    struct { std::string agent; bool robot; } cases[] = {
        {"Mozilla/5.0 (compatible; googlebot/2.1)", true},  // capitals or not
        {"curl/8.5.0", true},
        {"facebookexternalhit/1.1", true},
        {"Mozilla/5.0 curl", false},      // "curl/" with its slash
        {"friendly spider", false},       // a commented-out pattern
        {"a comment with bot", false},    // the comment line is no pattern
        {"", false},
        {BROWSER, false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesRobotList(list, c.agent), c.robot) << c.agent;
    EXPECT_FALSE(matchesRobotList("", BOT));
    EXPECT_FALSE(matchesRobotList("# only a comment\n\n", BOT));
    // The default list knows the usual robots and lets a headless browser through.
    for (const char* agent : {"Mozilla/5.0 (compatible; bingbot/2.0)", "Wget/1.21", "python-requests/2.31",
                              "Go-http-client/1.1", "Mozilla/5.0 (compatible; YandexSpider)", "Slurp",
                              "facebookexternalhit/1.1"})
        EXPECT_TRUE(matchesRobotList(DEFAULT_ROBOTS, agent)) << agent;
    EXPECT_FALSE(matchesRobotList(DEFAULT_ROBOTS, BROWSER));
    EXPECT_FALSE(matchesRobotList(DEFAULT_ROBOTS, "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Firefox/121.0"));
}

// A robot's display or click is answered like any other and changes nothing;
// a browser's is counted; without roboti.dat everybody is counted.
TEST(Robots, RobotsAreAnsweredButNotCounted) {
    struct Case {
        const char* what;
        bool list;          // roboti.dat with the default list
        std::string agent;
        bool counted;
    } cases[] = {
        {"robot", true, BOT, false},
        {"robot by its tool", true, "curl/8.5.0", false},
        {"browser", true, BROWSER, true},
        {"no list: the robot counts as before", false, BOT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeConf({{7, "http://general/"}});
        in.writeRecords({makeKampan("a")});
        if (c.list) in.writeFile(in.dataFile(ROBOTS_FILE), DEFAULT_ROBOTS);
        const auto before = snapshot(in);
        const Env agent = {{"HTTP_USER_AGENT", c.agent}};
        auto run = [&](const std::string& program, const std::string& query) {
            Env env = agent;
            env["QUERY_STRING"] = query;
            CgiResult r = in.run(program, env);
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        CgiResult fragment = run(tvbannerBin(), "page=p");
        EXPECT_TRUE(fragment.has("<a href=\"/cgi-bin/tvklik?qc=a&qspage=p\" target=\"_top\">\n"
                                 "<img src=\"http://img.example.com/a.gif\"")) << fragment.out;
        CgiResult image = run(tvbannerBin(), "mode=img&page=p");
        EXPECT_TRUE(image.out.ends_with("Location: http://img.example.com/a.gif\n\n")) << image.out;
        CgiResult clicked = run(tvklikBin(), "qc=a&qspage=p");
        EXPECT_TRUE(clicked.out.ends_with("Location: http://example.com/a\n\n")) << clicked.out;

        const Kampan k = in.records().at(0);
        if (!c.counted) {
            EXPECT_EQ(snapshot(in), before);
            continue;
        }
        EXPECT_EQ(k.CelkemZobr, 2u);
        EXPECT_EQ(k.DnesZobr, 2u);
        EXPECT_EQ(k.CelkemKlik, 1u);
        EXPECT_EQ(lines(in.readFile(in.dataFile("a.hit"))).size(), 3u);
        EXPECT_EQ(lines(in.readFile(in.dataFile("nonssi.log"))).size(), 1u);
    }
}

// The robot's click without qc still finds its campaign and is redirected.
TEST(Robots, RobotClickWithoutNameIsRedirectedUncounted) {
    Instance in;
    in.writeRecords({makeKampan("a")});
    in.writeFile(in.dataFile(ROBOTS_FILE), "bot\n");
    const std::string nonssi = std::to_string(std::time(nullptr)) + "\t10.0.0.7\ta\tp\n";
    in.writeFile(in.dataFile("nonssi.log"), nonssi);
    const auto before = snapshot(in);
    CgiResult r = in.run(tvklikBin(), {{"REMOTE_ADDR", "10.0.0.7"}, {"HTTP_USER_AGENT", BOT}, {"QUERY_STRING", "qspage=p"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Location: http://example.com/a\n\n")) << r.out;
    EXPECT_EQ(snapshot(in), before);
}

// The first save of a new installation writes the default list; an existing
// list or an existing data directory is left as it is.
TEST(Robots, FirstRunSaveWritesTheDefaultListForNewDataOnly) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> existing;  // data files there before
        std::string expected;                         // roboti.dat after, "" = none
    } cases[] = {
        {"new installation", {}, DEFAULT_ROBOTS},
        {"existing data directory", {{"kampane.dat", ""}}, ""},
        {"own list kept", {{ROBOTS_FILE, "mybot\n"}}, "mybot\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in(false);
        for (const auto& [name, bytes] : c.existing) in.writeFile(in.dataFile(name), bytes);
        CgiResult r = in.admin({{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"},
                                {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                                {"setup_code", in.setupCode()}});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(in.exists(in.dataFile(ROBOTS_FILE)), !c.expected.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(in.readFile(in.dataFile(ROBOTS_FILE)), c.expected);
        }
    }
    // A later save of the configuration never writes one.
    Instance in;
    in.init();
    CgiResult r = in.asAdmin("tvFrConf", {{"tvIniPathData", "./data/"}}, "save");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(in.exists(in.dataFile(ROBOTS_FILE)));
}

// The window of the configuration form is tervio.conf's line 15, written only
// when it is set; the form shows it.
TEST(RepeatedClick, TheSettingIsLine15OfTheConfiguration) {
    Instance in;
    in.init();
    const std::string before = in.readFile(in.dir() / "tervio.conf");
    ASSERT_EQ(lines(before).size(), 14u);
    Fields f = {{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniOknoKliku", "45"}};
    ASSERT_EQ(in.asAdmin("tvFrConf", f, "save").status, 0);
    std::vector<std::string> conf = lines(in.readFile(in.dir() / "tervio.conf"));
    ASSERT_EQ(conf.size(), 15u);
    EXPECT_EQ(conf[14], "45");
    CgiResult form = in.asAdmin("tvFrConf");
    EXPECT_TRUE(form.has("name=\"tvIniOknoKliku\" size=\"50\" maxlength=\"255\" value=\"45\"")) << form.out;
    for (const char* off : {"0", "", "-5", "x"}) {
        f.back().second = off;
        ASSERT_EQ(in.asAdmin("tvFrConf", f, "save").status, 0);
        EXPECT_EQ(lines(in.readFile(in.dir() / "tervio.conf")).size(), 14u) << off;
    }
}

// Which clicks of one address count, with the window at 30 seconds (or off),
// the clicks the window already remembers and a hit log holding the lines
// given (which the window never reads).
TEST(RepeatedClick, ASecondClickWithinTheWindowIsRedirectedUncounted) {
    const int64_t now = std::time(nullptr);
    const std::string me = "10.0.0.7";
    struct Remembered {
        int64_t ago;
        std::string address;
    };
    struct Case {
        const char* what;
        std::string window;   // line 15, "" = a 14-line tervio.conf
        std::vector<Remembered> remembered;  // counted clicks on a
        std::string earlier;  // a.hit before the clicks
        std::vector<std::string> clickers;  // addresses, in order
        unsigned counted;
    } cases[] = {
        {"twice at once", "30", {}, "", {me, me}, 1},
        {"window off", "0", {}, "", {me, me}, 2},
        {"no line 15", "", {}, "", {me, me}, 2},
        {"other addresses count", "30", {}, "", {me, "10.0.0.8", me, "10.0.0.70"}, 3},
        {"a click 20 seconds ago", "30", {{20, me}}, "", {me}, 0},
        {"a click 40 seconds ago", "30", {{40, me}}, "", {me}, 1},
        {"a display is no click", "30", {},
         std::to_string(now - 5) + "\tR\t" + me + "\thttp://img/a.gif\t1\tp\t0.000100 s\t\n", {me}, 1},
        {"other entries do not hide a recent click", "30", {{20, me}, {10, "10.9.9.9"}, {3, "10.9.9.8"}}, "", {me}, 0},
        {"the hit log is not the window", "30", {}, clickLine(now - 5, me), {me}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        if (c.window.empty()) in.writeConf();
        else writeConfWithWindow(in, c.window);
        in.writeRecords({makeKampan("a"), makeKampan("b")});
        for (const Remembered& r : c.remembered) rememberClick(in, r.address, "a", now - r.ago);
        if (!c.earlier.empty()) in.writeFile(in.dataFile("a.hit"), c.earlier);
        for (const std::string& address : c.clickers) {
            CgiResult r = click(in, "qc=a", address);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out.ends_with("Location: http://example.com/a\n\n")) << r.out;
        }
        EXPECT_EQ(in.records()[0].CelkemKlik, c.counted);
        std::size_t clicks = 0;
        for (const std::string& l : lines(in.readFile(in.dataFile("a.hit"))))
            clicks += l.find("\tC\t") != std::string::npos;
        EXPECT_EQ(clicks, lines(c.earlier).size() - (c.earlier.find("\tR\t") != std::string::npos) + c.counted);
        // Another campaign's click is its own.
        ASSERT_EQ(click(in, "qc=b").status, 0);
        EXPECT_EQ(in.records()[1].CelkemKlik, 1u);
    }
}

// Many clicks of one visitor at the same moment: the look at the window and
// the count happen under the window's lock, so exactly one is counted.
TEST(RepeatedClick, ParallelClicksOfOneVisitorCountOnce) {
    Instance in;
    writeConfWithWindow(in, "60");
    in.writeRecords({makeKampan("a")});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&] {
            if (click(in, "qc=a").status != 0) ++failures;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    EXPECT_EQ(lines(in.readFile(in.dataFile("a.hit"))).size(), 1u);
}
