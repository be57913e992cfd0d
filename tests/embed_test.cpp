// The embed-code page of a campaign: both embeddings for its zone, group and
// area, addressed after the configured click program, escaped for the page
// and working when copied.
#include <gtest/gtest.h>

#include <string>

#include "common/kampan.h"
#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Fixture giving each test a fresh initialized Instance with two zones, z1 and z2, whose passwords
// "zp" and "zq" are the ones the zone-owner test logs in with.
class Embed : public ::testing::Test {
protected:
    void SetUp() override {
        in.init();
        // The zones file holds one tab-separated line per zone, the name and then the password
        // passed through zakodHeslo2.
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("zq") + "\n");
    }
    CgiResult embed(const Fields& fields = {}) const {
        return in.asAdmin("tvFrEmbed", fields);
    }
    Instance in;
};

// The code as the page shows it: inside a read-only text area, escaped.
std::string box(const std::string& code) {
    // Escaping goes one character at a time, so an '&' already produced is never escaped again;
    // only these four characters change.
    std::string escaped;
    for (char c : code) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    // Only the tail of the text area's opening tag is matched, so the check holds whatever
    // attributes come before rows.
    return "readonly rows=\"3\" cols=\"90\">" + escaped + "</textarea>\n";
}

TEST_F(Embed, BothFormsInTheAddressFormOfTheClickProgram) {
    in.writeRecords({makeKampan("spring", "z1", {{"skupina", "g 1&2"}, {"oblast", "north"}})});
    // One round per configured tvklik address: a relative path is used as given, with tvbanner
    // beside it; an absolute address keeps its host for the image but only its path for the
    // server-side include; an empty one falls back to /cgi-bin/tvklik with a warning.
    struct {
        std::string tvklik, click, ssiBanner, imgBanner;
        bool assumed;
    } cases[] = {
        {"/cgi-bin/tvklik.exe", "/cgi-bin/tvklik.exe", "/cgi-bin/tvbanner", "/cgi-bin/tvbanner", false},
        {"http://ads.example/cgi/tvklik", "http://ads.example/cgi/tvklik", "/cgi/tvbanner",
         "http://ads.example/cgi/tvbanner", false},
        {"", "/cgi-bin/tvklik", "/cgi-bin/tvbanner", "/cgi-bin/tvbanner", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tvklik);
        // Each round rewrites configuration entry 9 with that round's address before asking for
        // the page again.
        in.writeConf({{9, c.tvklik}});
        CgiResult r = embed({{"kampan", "spring"}});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.has("<TITLE>Embed Code</TITLE>"));
        EXPECT_TRUE(r.has("<h2>spring</h2>"));
        // The zone, group and area are percent-encoded, so "g 1&2" becomes g%201%262 and its '&'
        // cannot split the query.
        const std::string filters = "zona=z1&skupina=g%201%262&oblast=north";
        EXPECT_TRUE(r.has(box("<!--#include virtual=\"" + c.ssiBanner + "?page=spring&" + filters + "\" -->")))
            << r.out;
        // In the link the separators must already be &amp;, and box() then escapes them again on
        // the page; p += 5 steps past the inserted "&amp;" so its own '&' is not replaced a second
        // time, e.g. "z1&skupina" becomes "z1&amp;skupina".
        std::string ampFilters = filters;
        for (std::size_t p = 0; (p = ampFilters.find('&', p)) != std::string::npos; p += 5)
            ampFilters.replace(p, 1, "&amp;");
        EXPECT_TRUE(r.has(box("<a href=\"" + c.click + "?qspage=spring\"><img src=\"" + c.imgBanner +
                              "?mode=img&amp;page=spring&amp;" + ampFilters +
                              "\" alt=\"Advertisement\"></a>")))
            << r.out;
        EXPECT_TRUE(r.has(box("<a href=\"" + c.click + "?qc=spring&amp;qspage=spring\">")));
        EXPECT_TRUE(r.has("counted only when it goes through tvklik, in the form " + c.click +
                          "?qc=spring&amp;qspage=spring."));
        // The warning appears only in the round whose address is empty.
        EXPECT_EQ(r.has("The address of tvklik is not in the configuration"), c.assumed);
        EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrEmbed\""));
    }
}

// With no zone, group or area set on "plain", the query carries only page.
TEST_F(Embed, PageIdentifierIsEncodedAndEmptyValuesAreLeftOut) {
    in.writeRecords({makeKampan("plain"), makeKampan("raw", "", {{"SSIRawModeAno", "1"}})});
    CgiResult r = embed({{"kampan", "plain"}, {"embed_page", "top <b>&\"x"}});
    ASSERT_EQ(r.status, 0) << r.out;
    // The identifier "top <b>&\"x" percent-encoded: space %20, < %3C, > %3E, & %26, " %22.
    const std::string page = "top%20%3Cb%3E%26%22x";
    EXPECT_TRUE(r.has(box("<!--#include virtual=\"/cgi-bin/tvbanner?page=" + page + "\" -->"))) << r.out;
    // The field shows the identifier again, escaped.
    EXPECT_TRUE(r.has("name=\"embed_page\" size=\"20\" maxlength=\"19\" value=\"top &lt;b&gt;&amp;&quot;x\">"));
    // The raw identifier never reaches the page unescaped.
    EXPECT_FALSE(r.has("<b>&"));
    EXPECT_FALSE(r.has("RAW MODE ON"));
    // The campaign travels in tvHideSpecial too (the name fits the field).
    CgiResult raw = in.asAdmin("tvFrEmbed", {}, "raw");
    ASSERT_EQ(raw.status, 0) << raw.out;
    EXPECT_TRUE(raw.has("<h3>RAW MODE ON</h3>"));
    EXPECT_TRUE(raw.has(box("<a href=\"/cgi-bin/tvklik?qc=raw&amp;qspage=raw\">")));
}

// The copied code works: the include's query gets this campaign from
// tvbanner, the raw-mode link is counted by tvklik.
TEST_F(Embed, CopiedCodeShowsTheCampaignAndCountsTheClick) {
    // "other" lives in zone z2, so a display filtered to z1 can only choose "mine".
    in.writeRecords({makeKampan("other", "z2"), makeKampan("mine", "z1", {{"UrlSite", "http://example.com/m"}})});
    CgiResult r = embed({{"kampan", "mine"}, {"embed_page", "side"}});
    const std::string start = "&lt;!--#include virtual=&quot;/cgi-bin/tvbanner?";
    std::size_t from = r.out.find(start);
    ASSERT_NE(from, std::string::npos) << r.out;
    from += start.size();
    // The query runs from the end of the include's prefix up to the escaped closing quote.
    const std::string query = r.out.substr(from, r.out.find("&quot;", from) - from);
    EXPECT_EQ(query, "page=side&amp;zona=z1");  // as shown; copied it is "&"
    // Five displays, each of which must choose "mine" and link it to the page "side".
    for (int i = 0; i < 5; ++i) {
        CgiResult shown = in.run(tvbannerBin(), {{"QUERY_STRING", "page=side&zona=z1"}});
        EXPECT_TRUE(shown.has("qc=mine&qspage=side")) << shown.out;
    }
    CgiResult click = in.run(tvklikBin(), {{"QUERY_STRING", "qc=mine&qspage=side"}});
    EXPECT_TRUE(click.has("Location: http://example.com/m")) << click.out;
    // The click is recorded in mine.hit as a line with a tab-delimited C field.
    EXPECT_NE(in.readFile(in.dataFile("mine.hit")).find("\tC\t"), std::string::npos);
}

TEST_F(Embed, ReachedFromTheInformationPage) {
    const std::string name(30, 'n');  // longer than the hidden action field keeps
    in.writeRecords({makeKampan(name, "z1")});
    CgiResult info = in.asAdmin("tvFrSeznam", {{"NazevKampane", name}}, "tvFrInfoKam");
    ASSERT_EQ(info.status, 0) << info.out;
    // The information page's button sends tvHideForm tvFrEmbed, and the kampan field carries the
    // full 30-character name.
    EXPECT_TRUE(info.has("<input type=\"Submit\" value=\"Embed Code\">\n"
                         "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrEmbed\">\n"));
    EXPECT_TRUE(info.has("<input type=\"Hidden\" name=\"kampan\" value=\"" + name + "\">"));
    CgiResult r = embed({{"kampan", name}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<h2>" + name + "</h2>"));
    // And back: to the campaign through the list's name button, or to the list.
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"tvFrInfoKam\">\n"
                      "<input type=\"Hidden\" name=\"NazevKampane\" value=\"" + name + "\">"));
    EXPECT_TRUE(r.has("Back to the List of Campaigns"));
}

TEST_F(Embed, ZoneOwnerOnlyForItsOwnZone) {
    in.writeRecords({makeKampan("mine", "z1"), makeKampan("theirs", "z2")});
    // A zone owner with the right password gets the code for a campaign in its own zone.
    CgiResult own = asZone(in, "z1", "zp", "tvFrEmbed", {{"kampan", "mine"}});
    ASSERT_EQ(own.status, 0) << own.out;
    EXPECT_TRUE(own.has("zona=z1"));
    // Taken after the allowed request, so the refused ones below must leave every data file
    // unchanged.
    const auto before = dataSnapshot(in);
    struct {
        const char* user;
        const char* password;
        const char* campaign;
    } refused[] = {{"z1", "zp", "theirs"}, {"z1", "zq", "mine"}, {"z2", "zp", "theirs"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.campaign);
        CgiResult r = asZone(in, c.user, c.password, "tvFrEmbed", {{"kampan", c.campaign}});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n")) << r.out;
        // No embed code at all is shown once access is refused.
        EXPECT_FALSE(r.has("tvbanner"));
    }
    EXPECT_EQ(dataSnapshot(in), before);
}

TEST_F(Embed, MissingCampaignIsFatal) {
    in.writeRecords({makeKampan("here")});
    // An unknown campaign ends with status 1 and an error naming it.
    CgiResult r = embed({{"kampan", "nothere"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Nepodarilo se nalezt kampan:nothere\n")) << r.out;
    EXPECT_FALSE(r.has("tvbanner"));
}

}  // namespace
