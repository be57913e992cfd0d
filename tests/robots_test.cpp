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

// A crawler header that the whole-word rule does not match through its product name, because "bot"
// touches a letter there; only an explicit name pattern or the standalone "bot" in its trailing
// path makes it a robot.
const std::string BOT = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
// A headless browser header that must pass every list used here, the default one included, so it
// stands for a visitor who is counted.
const std::string BROWSER = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "HeadlessChrome/120.0.0.0 Safari/537.36";

// Splits on '\n' only, so a '\r' stays inside the line; a final newline adds no empty element,
// which means "a\nb\n" gives 2 and an empty text gives 0, the counts the log and configuration
// checks rely on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// Every file of the data directory but the empty lock files.
std::map<std::string, std::string> snapshot(const Instance& in) {
    // Only the top level of the data directory is read. Comparing two snapshots proves that a run
    // wrote nothing, while lock files a run may create are left out of the comparison.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(in.data()))
        if (e.is_regular_file() && e.path().extension() != ".lck")
            files[e.path().filename().string()] = in.readFile(e.path());
    return files;
}

// No HTTP_USER_AGENT is set, so these clicks are never matched by a robot list. The default
// address is the same as the `me` address in the window test.
CgiResult click(const Instance& in, const std::string& query, const std::string& address = "10.0.0.7") {
    return in.run(tvklikBin(), {{"REMOTE_ADDR", address}, {"QUERY_STRING", query}});
}

// Builds one hit-log line in the layout of a counted click: the time, "C", then the address. It
// lets a test put a recent click into a.hit without that click being known to the window.
std::string clickLine(int64_t t, const std::string& address) {
    return std::to_string(t) + "\tC\t" + address + "\t-\t0\t-\t0.000100 s\t\n";
}

}  // namespace

TEST(Robots, PatternList) {
    // Covers each parsing rule at once: a comment that holds a robot word, a blank line, a CRLF
    // ending and a pattern with spaces around it.
    const std::string list = "# comment with bot in it\n\nGooglebot\r\n  curl/ \nfacebookexternalhit\n#spider\n";
    // Each case names the rule it shows. "curl/8.5.0" matches only if the spaces around "  curl/ "
    // are trimmed, and the crawler matches only if the '\r' after its pattern is dropped.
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
    // The agent is streamed into the failure message so a failing case can be told from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(matchesRobotList(list, c.agent), c.robot) << c.agent;
    // A list with no patterns matches nothing, not even a known robot.
    EXPECT_FALSE(matchesRobotList("", BOT));
    EXPECT_FALSE(matchesRobotList("# only a comment\n\n", BOT));
    // The default list knows the usual robots and lets a headless browser through.
    for (const char* agent : {"Mozilla/5.0 (compatible; bingbot/2.0)", "Wget/1.21", "python-requests/2.31",
                              "Go-http-client/1.1", "Mozilla/5.0 (compatible; YandexBot/3.0)", "Slurp",
                              "facebookexternalhit/1.1"})
        EXPECT_TRUE(matchesRobotList(DEFAULT_ROBOTS, agent)) << agent;
    // The default list must not hold any fragment that occurs in a common desktop or headless
    // browser header.
    EXPECT_FALSE(matchesRobotList(DEFAULT_ROBOTS, BROWSER));
    EXPECT_FALSE(matchesRobotList(DEFAULT_ROBOTS, "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Firefox/121.0"));
}

// A pattern is found as whole words only: a letter or digit at its edge
// may not touch one in the header; an edge that is no letter or digit
// ("curl/") needs no boundary.
TEST(Robots, PatternsMatchWholeWords) {
    // Traces: in "CUBOT X30", "bot" follows the letter 'U', so no match. In "Mail.RU_Bot/2.0" it
    // follows '_' and precedes '/', so both edges are boundaries and '_' does not count as a word
    // character. "curl/" ends in '/', so its right edge needs no check, but "libcurl/" fails on
    // its left edge.
    struct { const char* patterns; const char* agent; bool robot; } cases[] = {
        {"bot", "Mozilla/5.0 (Linux; Android 10; CUBOT X30) AppleWebKit/537.36 Mobile Safari/537.36", false},
        {"bot", "Mozilla/5.0 (compatible; Googlebot/2.1)", false},
        {"bot", "Mozilla/5.0 (compatible; Mail.RU_Bot/2.0)", true},
        {"bot", "some bot/1.0", true},
        {"bot", "BOT", true},
        {"bot", "robots", false},
        {"bot", "bot2", false},
        {"curl/", "curl/8.5.0", true},
        {"curl/", "libcurl/8.5.0", false},
        {"archive.org_bot", "Mozilla/5.0 (compatible; archive.org_bot +http://archive.org)", true},
        {"spider", "Sogou web spider/4.0", true},
        {"spider", "Baiduspider/2.0", false},
        {"bot\nspider", "Baiduspider/2.0 bot", true},  // a later occurrence or pattern
        {"bot", "xbot bot", true},
        {"bot", "\xE8" "bot", false},  // a letter of another encoding is a letter
    };
    // Each case prints both the pattern list and the header, because several cases share a
    // pattern.
    for (const auto& c : cases) EXPECT_EQ(matchesRobotList(c.patterns, c.agent), c.robot) << c.patterns << " in " << c.agent;
}

// Every pattern of the default list finds the robot it was written for, and
// none finds a browser or a phone whose name holds a robot word.
TEST(Robots, DefaultListNamesItsRobots) {
    // Real robot headers, one or more for each default pattern; the check after these tables
    // requires every pattern to match at least one of them.
    const char* robots[] = {
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "Mozilla/5.0 (compatible; GoogleOther)",
        "Mozilla/5.0 (compatible; Google-InspectionTool/1.0;)",
        "AdsBot-Google (+http://www.google.com/adsbot.html)",
        "Mediapartners-Google",
        "FeedFetcher-Google; (+http://www.google.com/feedfetcher.html)",
        "Mozilla/5.0 (X11; Linux x86_64; Storebot-Google/1.0) AppleWebKit/537.36",
        "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
        "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/534+ (KHTML, like Gecko) BingPreview/1.0b",
        "msnbot/2.0b (+http://search.msn.com/msnbot.htm)",
        "Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)",
        "DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)",
        "Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)",
        "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)",
        "Mozilla/5.0 (compatible; YandexImages/3.0; +http://yandex.com/bots)",
        "Mozilla/5.0 (compatible; SeznamBot/4.0; +https://o-seznam.cz/napoveda/vyhledavani/en/seznambot-crawler/)",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1.1 "
        "Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)",
        "Mozilla/5.0 (compatible; PetalBot;+https://webmaster.petalsearch.com/site/petalbot)",
        "Mozilla/5.0 (compatible; Exabot/3.0; +http://www.exabot.com/go/robot)",
        "Mozilla/5.0 (compatible; Qwantbot/1.0; +https://help.qwant.com/bot/)",
        "Sogou web spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)",
        "Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)",
        "Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)",
        "Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)",
        "Mozilla/5.0 (compatible; DotBot/1.2; +https://opensiteexplorer.org/dotbot)",
        "rogerbot/1.0 (http://moz.com/help/pro/what-is-rogerbot-, rogerbot-crawler+shiny@moz.com)",
        "Mozilla/5.0 (compatible; BLEXBot/1.0; +http://webmeup-crawler.com/)",
        "Mozilla/5.0 (compatible; DataForSeoBot/1.0; +https://dataforseo.com/dataforseo-bot)",
        "Mozilla/5.0 (compatible; SerpstatBot/2.1; +https://serpstatbot.com/)",
        "ia_archiver (+http://www.alexa.com/site/help/webmasters; crawler@alexa.com)",
        "Mozilla/5.0 (compatible; archive.org_bot +http://archive.org/details/archive.org_bot)",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.1; +https://openai.com/gptbot)",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; ChatGPT-User/1.0; +https://openai.com/bot",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; OAI-SearchBot/1.0; +https://openai.com/searchbot",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; +claudebot@anthropic.com)",
        "CCBot/2.0 (https://commoncrawl.org/faq/)",
        "Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Safari/537.36 (compatible; "
        "Bytespider; spider-feedback@bytedance.com)",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 8_3 like Mac OS X) AppleWebKit/600.1.4 (KHTML, like Gecko) Version/8.0 "
        "Mobile/12F70 Safari/600.1.4 (compatible; Amazonbot/0.1; +https://developer.amazon.com/support/amazonbot)",
        "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; PerplexityBot/1.0; +https://perplexity.ai/perplexitybot)",
        "meta-externalagent/1.1 (+https://developers.facebook.com/docs/sharing/webmasters/crawler)",
        "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)",
        "Mozilla/5.0 (compatible; FacebookBot/1.0; +https://developers.facebook.com/docs/sharing/webmasters/facebookbot/)",
        "Twitterbot/1.0",
        "LinkedInBot/1.0 (compatible; Mozilla/5.0; Apache-HttpClient +http://www.linkedin.com)",
        "Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)",
        "Slack-ImgProxy (+https://api.slack.com/robots)",
        "Mozilla/5.0 (compatible; Discordbot/2.0; +https://discordapp.com)",
        "TelegramBot (like TwitterBot)",
        "WhatsApp/2.23.20.0",
        "Pinterestbot/1.0 (+http://www.pinterest.com/bot.html)",
        "Mozilla/5.0 (Windows NT 6.1; WOW64) SkypeUriPreview Preview/0.5",
        "Mozilla/5.0 (compatible; Embedly/0.2; +http://support.embed.ly/)",
        "Pingdom.com_bot_version_1.4_(http://www.pingdom.com/)",
        "Mozilla/5.0+(compatible; UptimeRobot/2.0; http://www.uptimerobot.com/)",
        "Mozilla/5.0 (compatible; StatusCake)",
        "Site24x7",
        "curl/8.5.0",
        "Wget/1.21.4",
        "libwww-perl/6.72",
        "python-requests/2.31.0",
        "Python-urllib/3.11",
        "python-httpx/0.27.0",
        "Python/3.11 aiohttp/3.9.1",
        "Go-http-client/2.0",
        "Java/17.0.9",
        "okhttp/4.12.0",
        "Apache-HttpClient/4.5.14 (Java/17.0.9)",
        "Scrapy/2.11.0 (+https://scrapy.org)",
        "node-fetch/1.0 (+https://github.com/bitinn/node-fetch)",
        "axios/1.6.2",
        "Mozilla/5.0 (compatible; bot)",
        "Mozilla/5.0 (compatible; Konqueror/3.5; robot)",
        "Mozilla/5.0 (compatible; SiteAuditor crawler)",
        "Mozilla/5.0 (compatible; Go crawl)",
        "Mozilla/5.0 (compatible; web spider)",
        "Mozilla/5.0 (compatible; Heritrix archiver)",
        "Mozilla/5.0 (compatible; link preview)",
        "Mozilla/5.0 (compatible; site monitor)",
        "Mozilla/5.0 (compatible; feedfetcher)",
    };
    // Browser and phone headers with robot words embedded in longer words, such as a phone model
    // or a browser name, which the whole-word rule must let through.
    const char* visitors[] = {
        "Mozilla/5.0 (Linux; Android 10; CUBOT X30) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Mobile Safari/537.36",
        "Mozilla/5.0 (Linux; Android 12; CUBOT KINGKONG 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0 Mobile",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 "
        "Safari/605.1.15",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Safari/537.36 Edg/120.0.0.0",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 "
        "YaBrowser/23.11",
        "Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 "
        "Chrome/115.0.0.0 Mobile Safari/537.36",
        BROWSER.c_str(),
    };
    // The list is parsed once and reused for every header below.
    const RobotList list(DEFAULT_ROBOTS);
    for (const char* agent : robots) EXPECT_TRUE(list.matches(agent)) << agent;
    for (const char* agent : visitors) EXPECT_FALSE(list.matches(agent)) << agent;
    // Each pattern alone finds one of the robots above.
    std::istringstream patterns(DEFAULT_ROBOTS);
    for (std::string pattern; std::getline(patterns, pattern);) {
        // Only empty lines and lines starting with '#' are skipped, so this relies on the default
        // list having no indented comments or lines of bare spaces.
        if (pattern.empty() || pattern[0] == '#') continue;
        const RobotList one(pattern);
        bool found = false;
        // `found` stays true once any robot matches; the later matches calls are skipped by the
        // short-circuit.
        for (const char* agent : robots) found = found || one.matches(agent);
        EXPECT_TRUE(found) << "no robot of the table for the pattern " << pattern;
    }
}

// A list that an older release wrote as its default (fragments of words)
// is read as today's; a list of one's own is read as it stands.
TEST(Robots, FormerDefaultListReadsAsToday) {
    // The exact text of an earlier default list, header comments included. Only a byte-for-byte
    // equal text is upgraded.
    const std::string former =
        "# User agents that are not counted: one pattern a line, matched\n"
        "# anywhere in the User-Agent header, capitals or not. Lines starting\n"
        "# with # are comments. Delete this file to count every visitor.\n"
        "bot\ncrawl\nspider\nslurp\narchiver\ncurl/\nwget/\nlibwww-perl\npython-requests\npython-urllib\n"
        "go-http-client\njava/\nokhttp\nfacebookexternalhit\npreview\nmonitor\npingdom\nfeedfetcher\n"
        "mediapartners\n";
    // The former text becomes today's default list. Appending one line of one's own makes it a
    // different text, and that text is returned unchanged.
    EXPECT_EQ(robotListText(former), DEFAULT_ROBOTS);
    EXPECT_EQ(robotListText(former + "mybot\n"), former + "mybot\n");
    Instance in;
    in.writeConf({{7, "http://general/"}});
    in.writeRecords({makeKampan("a")});
    // The old list is installed as roboti.dat, so the programs must upgrade it when they read it.
    in.writeFile(in.dataFile(ROBOTS_FILE), former);
    // Under the old substring rule both headers would hold "bot". Under today's rules the crawler
    // is still a robot, while the phone model only contains the letters, so its display counts.
    for (const char* agent : {"Mozilla/5.0 (compatible; Googlebot/2.1)", "Mozilla/5.0 (Linux; Android 10; CUBOT X30)"})
        ASSERT_EQ(in.run(tvbannerBin(), {{"HTTP_USER_AGENT", agent}, {"QUERY_STRING", "page=p"}}).status, 0);
    EXPECT_EQ(in.records().at(0).CelkemZobr, 1u);  // the phone's display only
}

// A robot's display or click is answered like any other and changes nothing;
// a browser's is counted; without roboti.dat everybody is counted.
TEST(Robots, RobotsAreAnsweredButNotCounted) {
    // One row per situation; `counted` decides between the two checks made after the three runs.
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
        // A fresh installation for each case, so counts cannot carry over between cases.
        Instance in;
        in.writeConf({{7, "http://general/"}});
        in.writeRecords({makeKampan("a")});
        if (c.list) in.writeFile(in.dataFile(ROBOTS_FILE), DEFAULT_ROBOTS);
        // Taken after roboti.dat is written, so writing the list is not reported as a change made
        // by the runs.
        const auto before = snapshot(in);
        const Env agent = {{"HTTP_USER_AGENT", c.agent}};
        // Every run gets the case's user agent and must exit with status 0, even when nothing is
        // counted.
        auto run = [&](const std::string& program, const std::string& query) {
            Env env = agent;
            env["QUERY_STRING"] = query;
            CgiResult r = in.run(program, env);
            EXPECT_EQ(r.status, 0) << r.err;
            return r;
        };
        // The HTML fragment must carry the click link and image whether or not the visitor is a
        // robot.
        CgiResult fragment = run(tvbannerBin(), "page=p");
        EXPECT_TRUE(fragment.has("<a href=\"/cgi-bin/tvklik?qc=a&qspage=p\" target=\"_top\">\n"
                                 "<img src=\"http://img.example.com/a.gif\"")) << fragment.out;
        // Image mode answers with a redirect to the banner picture.
        CgiResult image = run(tvbannerBin(), "mode=img&page=p");
        EXPECT_TRUE(image.out.ends_with("Location: http://img.example.com/a.gif\n\n")) << image.out;
        // The click redirects to the campaign's target for robots too.
        CgiResult clicked = run(tvklikBin(), "qc=a&qspage=p");
        EXPECT_TRUE(clicked.out.ends_with("Location: http://example.com/a\n\n")) << clicked.out;

        const Kampan k = in.records().at(0);
        // For a robot, an unchanged data directory is checked. This is stronger than checking the
        // counters, because logs and any other files must also stay untouched.
        if (!c.counted) {
            EXPECT_EQ(snapshot(in), before);
            continue;
        }
        // Worked count: the fragment and the image are two displays, so both totals are 2, and the
        // click makes 1.
        EXPECT_EQ(k.CelkemZobr, 2u);
        EXPECT_EQ(k.DnesZobr, 2u);
        EXPECT_EQ(k.CelkemKlik, 1u);
        // a.hit gains one line per counted event, 2 displays plus 1 click = 3. nonssi.log gains
        // one line from these runs.
        EXPECT_EQ(lines(in.readFile(in.dataFile("a.hit"))).size(), 3u);
        EXPECT_EQ(lines(in.readFile(in.dataFile("nonssi.log"))).size(), 1u);
    }
}

// The robot's click without qc still finds its campaign and is redirected.
TEST(Robots, RobotClickWithoutNameIsRedirectedUncounted) {
    Instance in;
    in.writeRecords({makeKampan("a")});
    // Under the whole-word rule, "bot" matches BOT through "/bot.html", where '/' and '.' are the
    // boundaries; the "bot" inside the crawler's name does not match.
    in.writeFile(in.dataFile(ROBOTS_FILE), "bot\n");
    // A current entry for this address, campaign "a" and page "p". The click below has no qc and
    // depends on this entry to find its campaign.
    const std::string nonssi = std::to_string(std::time(nullptr)) + "\t10.0.0.7\ta\tp\n";
    in.writeFile(in.dataFile("nonssi.log"), nonssi);
    // Taken after nonssi.log is written, so the entry must be left as it is by a robot's click.
    const auto before = snapshot(in);
    // A robot click carries only qspage, so the campaign can come only from nonssi.log.
    CgiResult r = in.run(tvklikBin(), {{"REMOTE_ADDR", "10.0.0.7"}, {"HTTP_USER_AGENT", BOT}, {"QUERY_STRING", "qspage=p"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("Location: http://example.com/a\n\n")) << r.out;
    EXPECT_EQ(snapshot(in), before);
}

// The first save of a new installation writes the default list; an existing
// list or an existing data directory is left as it is.
TEST(Robots, FirstRunSaveWritesTheDefaultListForNewDataOnly) {
    // `existing` lists files placed before the first save; an empty `expected` means no roboti.dat
    // may exist afterwards.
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
        // Files are written before the save, so the save sees them.
        for (const auto& [name, bytes] : c.existing) in.writeFile(in.dataFile(name), bytes);
        // The first-run save carries the setup code along with the paths.
        CgiResult r = in.admin({{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"},
                                {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                                {"setup_code", in.setupCode()}});
        ASSERT_EQ(r.status, 0) << r.out;
        // The file exists exactly when a content is expected, so the "existing data directory"
        // case also fails if an empty list is written.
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
    // The base configuration has 14 lines when no window is set.
    ASSERT_EQ(lines(before).size(), 14u);
    // The window field is last on purpose: the loop below changes it through f.back().
    Fields f = {{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniOknoKliku", "45"}};
    ASSERT_EQ(in.asAdmin("tvFrConf", f, "save").status, 0);
    std::vector<std::string> conf = lines(in.readFile(in.dir() / "tervio.conf"));
    ASSERT_EQ(conf.size(), 15u);
    // conf[14] is the fifteenth line and holds the value exactly as entered.
    EXPECT_EQ(conf[14], "45");
    CgiResult form = in.asAdmin("tvFrConf");
    EXPECT_TRUE(form.has("name=\"tvIniOknoKliku\" size=\"50\" maxlength=\"255\" value=\"45\"")) << form.out;
    // Zero, empty, negative and non-numeric values all turn the window off, and each save drops
    // the fifteenth line again.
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
    // Read once, so the remembered click times and the hit-log times are all offsets from the same
    // moment.
    const int64_t now = std::time(nullptr);
    const std::string me = "10.0.0.7";
    struct Remembered {
        int64_t ago;
        std::string address;
    };
    struct Case {
        const char* what;
        // An empty `window` writes a 14-line configuration, which must behave like a window that
        // is off.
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
        // Puts each remembered click into the window's own store for campaign "a", at its time in
        // the past.
        for (const Remembered& r : c.remembered) rememberClick(in, r.address, "a", now - r.ago);
        // Written only to a.hit, which the window never reads.
        if (!c.earlier.empty()) in.writeFile(in.dataFile("a.hit"), c.earlier);
        for (const std::string& address : c.clickers) {
            CgiResult r = click(in, "qc=a", address);
            ASSERT_EQ(r.status, 0) << r.err;
            // Every click, counted or not, must still redirect to the campaign's target.
            EXPECT_TRUE(r.out.ends_with("Location: http://example.com/a\n\n")) << r.out;
        }
        EXPECT_EQ(in.records()[0].CelkemKlik, c.counted);
        std::size_t clicks = 0;
        // Only click lines are counted; display lines use "R" and are skipped.
        for (const std::string& l : lines(in.readFile(in.dataFile("a.hit"))))
            clicks += l.find("\tC\t") != std::string::npos;
        // Expected = earlier lines, minus the earlier line if it is a display, plus the counted
        // clicks. For example, "the hit log is not the window" gives 1 - 0 + 1 = 2, and "a display
        // is no click" gives 1 - 1 + 1 = 1. So an uncounted click writes nothing to a.hit.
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
    // A 60-second window, long enough that all twelve clicks fall inside it.
    writeConfWithWindow(in, "60");
    in.writeRecords({makeKampan("a")});
    std::vector<std::thread> threads;
    // Atomic because every thread may increment it at the same time.
    std::atomic<int> failures{0};
    // Twelve separate tvklik processes run at once. Without the lock, several could each see an
    // empty window before any of them records its click.
    for (int i = 0; i < 12; ++i)
        threads.emplace_back([&] {
            if (click(in, "qc=a").status != 0) ++failures;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Exactly one count and one a.hit line, whichever process wins the lock.
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    EXPECT_EQ(lines(in.readFile(in.dataFile("a.hit"))).size(), 1u);
}
