// The click of the image-and-link embedding goes to the campaign that was
// shown in that slot: the slot cookie of tvbanner's image answer, read by
// tvklik, through the built programs.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/slot_cookie.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

const std::string ME = "10.0.0.7";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// The "name=value" of every Set-Cookie line of an answer, by name.
std::map<std::string, std::string> setCookies(const CgiResult& r) {
    std::map<std::string, std::string> jar;
    for (const std::string& l : lines(r.out.substr(0, r.out.find("\n\n")))) {
        if (!l.starts_with("Set-Cookie: ")) continue;
        std::string pair = l.substr(12, l.find(';') - 12);
        jar[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    }
    return jar;
}

std::string cookieHeader(const std::map<std::string, std::string>& jar) {
    std::string header;
    for (const auto& [name, value] : jar) header += (header.empty() ? "" : "; ") + name + "=" + value;
    return header;
}

// Click lines (type C) of a campaign's hit log.
std::vector<std::string> clickLines(const Instance& in, const std::string& campaign) {
    std::vector<std::string> out;
    for (const std::string& l : lines(in.readFile(in.dataFile(campaign + ".hit"))))
        if (l.find("\tC\t") != std::string::npos) out.push_back(l);
    return out;
}

std::string nonSsiLine(const std::string& campaign, const std::string& page) {
    return std::to_string(std::time(nullptr)) + "\t" + ME + "\t" + campaign + "\t" + page + "\n";
}

}  // namespace

TEST(SlotCookie, NamesPathsAndValues) {
    struct { const char* page; const char* name; } names[] = {
        {"home", "tvpage_home"},
        {"demo-img", "tvpage_demo_2Dimg"},
        {"demo_img", "tvpage_demo_5Fimg"},  // not the same cookie as demo-img
        {"a b;c=\xE9", "tvpage_a_20b_3Bc_3D_E9"},
        {"-", "tvpage__2D"},
    };
    for (auto c : names) EXPECT_EQ(slotCookieName(c.page), c.name) << c.page;

    struct { const char* address; const char* path; } paths[] = {
        {"/cgi-bin/tvklik", "/cgi-bin/"},  // the directory: tvklik and tvklik.exe alike
        {"http://ads.example/cgi-bin/tvklik.exe", "/cgi-bin/"},
        {"/cgi-bin/", "/cgi-bin/"},
        {"https://ads.example", "/"},
        {"http://ads.example/k?x=1", "/"},
        {"/k/x.exe#top", "/k/"},
        {"tvklik.exe", ""},           // relative: the browser's default path
        {"/a b/tvklik", ""},          // no byte a cookie attribute cannot hold
        {"/a;Domain=evil/tvklik", ""},
        {"", ""},
    };
    for (auto c : paths) EXPECT_EQ(slotCookiePath(c.address), c.path) << c.address;

    EXPECT_TRUE(slotCookieValueFits("spring_sale2"));
    for (const char* bad : {"", "a b", "a;b", "a,b", "a\"b", "\xE9"}) EXPECT_FALSE(slotCookieValueFits(bad)) << bad;

    EXPECT_EQ(cookieValueOf("a=1; tvpage_x=B; c=3", "tvpage_x").value_or("?"), "B");
    EXPECT_FALSE(cookieValueOf("xtvpage_x=B; tvpage_xy=C", "tvpage_x").has_value());
    EXPECT_EQ(cookieValueOf("tvpage_x=", "tvpage_x").value_or("?"), "");
}

// Two pages with two image slots each, shown within one second to one
// address: each slot shows a campaign of its own (its zone), and the click
// on each slot goes to that campaign, not to the one nonssi.log names.
TEST(SlotCookie, EveryClickGoesToTheCampaignOfItsSlot) {
    Instance in;
    const std::vector<std::string> slots = {"home-top", "home-side", "news-top", "news-side"};
    std::vector<Kampan> records;
    for (std::size_t i = 0; i < slots.size(); ++i)
        records.push_back(makeKampan("c" + std::to_string(i), "z" + std::to_string(i)));
    in.writeRecords(records);

    std::map<std::string, std::string> jar;
    std::map<std::string, std::string> shown;  // slot -> campaign of the image shown
    for (std::size_t i = 0; i < slots.size(); ++i) {
        CgiResult r = in.run(tvbannerBin(), {{"REMOTE_ADDR", ME}, {"HTTP_COOKIE", cookieHeader(jar)},
                                             {"QUERY_STRING", "mode=img&page=" + slots[i] + "&zona=z" + std::to_string(i)}});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t at = r.out.find("Location: http://img.example.com/");
        ASSERT_NE(at, std::string::npos) << r.out;
        shown[slots[i]] = r.out.substr(at + 33, r.out.find(".gif", at) - at - 33);
        for (const auto& [name, value] : setCookies(r)) jar[name] = value;
    }
    EXPECT_EQ(jar["tvpage_news_2Dside"], "c3");

    // Clicked in another order than shown.
    for (std::string slot : {"news-side", "home-top", "news-top", "home-side"}) {
        CgiResult r = in.run(tvklikBin(), {{"REMOTE_ADDR", ME}, {"HTTP_COOKIE", cookieHeader(jar)},
                                           {"QUERY_STRING", "qspage=" + slot}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Location: http://example.com/" + shown[slot] + "\n")) << slot << "\n" << r.out;
        std::vector<std::string> clicks = clickLines(in, shown[slot]);
        ASSERT_EQ(clicks.size(), 1u) << slot;
        EXPECT_NE(clicks[0].find("\t" + slot + "\t"), std::string::npos) << clicks[0];
    }
    for (const Kampan& k : in.records()) EXPECT_EQ(k.CelkemKlik, 1u) << k.nazev;
}

// Which campaign a click without qc goes to, by the cookie it brings and the
// visitor's newest line of nonssi.log (always campaign A here).
TEST(SlotCookie, CookieFirstThenNonSsiLog) {
    struct Case {
        const char* what;
        std::string cookie, query;
        bool nonssi;           // nonssi.log exists (naming A)
        std::string counted;   // campaign that gets the click
    } cases[] = {
        {"the slot's cookie wins over nonssi.log", "tvpage_left=B", "qspage=left", true, "B"},
        {"without nonssi.log at all", "tvpage_left=B", "qspage=left", false, "B"},
        {"a cookie of another slot", "tvpage_right=B", "qspage=left", true, "A"},
        {"a campaign that does not exist", "tvpage_left=Gone", "qspage=left", true, "A"},
        {"an empty value", "tvpage_left=", "qspage=left", true, "A"},
        {"no page: the cookie of \"-\"", "tvpage__2D=B", "", true, "B"},
        {"qc comes first", "tvpage_left=B", "qc=C&qspage=left", true, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeRecords({makeKampan("A"), makeKampan("B"), makeKampan("C")});
        if (c.nonssi) in.writeFile(in.dataFile("nonssi.log"), nonSsiLine("A", "left"));
        CgiResult r = in.run(tvklikBin(), {{"REMOTE_ADDR", ME}, {"HTTP_COOKIE", "x=1; " + c.cookie},
                                           {"QUERY_STRING", c.query}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("Location: http://example.com/" + c.counted + "\n")) << r.out;
        for (const Kampan& k : in.records()) EXPECT_EQ(k.CelkemKlik, k.nazev == c.counted ? 1u : 0u) << k.nazev;
        EXPECT_EQ(clickLines(in, c.counted).size(), 1u);
    }
}

// The cookie is set only by the image answer, only for a shown campaign, and
// its path follows the configured click program.
TEST(SlotCookie, SetByTheImageAnswerForTheClickProgram) {
    struct Case {
        const char* what;
        std::string tvklik, query;
        bool showable;
        std::string cookie;  // the slot cookie line up to the expiry, "" = none
    } cases[] = {
        {"path of the configured address", "/cgi-bin/tvklik", "mode=img&page=p1", true,
         "Set-Cookie: tvpage_p1=a; Max-Age=3600; expires="},
        {"full URL", "http://ads.example/bin/tvklik.exe?x", "mode=img&page=p1", true,
         "; Path=/bin/\n"},
        {"relative address: no Path", "tvklik.exe", "mode=img&page=p1", true, "GMT\nLocation:"},
        {"the fragment sets none", "/cgi-bin/tvklik", "page=p1", true, ""},
        {"the backup image sets none", "/cgi-bin/tvklik", "mode=img&page=p1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeConf({{9, c.tvklik}});
        Kampan a = makeKampan("a");
        if (!c.showable) a.vaha = 0;
        in.writeRecords({a});
        CgiResult r = in.run(tvbannerBin(), {{"QUERY_STRING", c.query}});
        ASSERT_EQ(r.status, 0) << r.err;
        std::size_t at = r.out.find("Set-Cookie: tvpage_");
        if (c.cookie.empty()) {
            EXPECT_EQ(at, std::string::npos) << r.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << r.out;
        std::string line = r.out.substr(at, r.out.find('\n', at) + 10 - at);
        EXPECT_NE(line.find(c.cookie), std::string::npos) << line;
    }
}
