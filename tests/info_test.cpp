// The information page of one campaign.
#include <gtest/gtest.h>

#include <string>

#include "common/kampan.h"
#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Counts non-overlapping occurrences, because each search resumes just past the previous match:
// "aa" in "aaaa" counts 2. `what` must not be empty, since the position would then never advance.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
    return n;
}

// Each test gets a fresh instance with its data files created and two zones: z1 with password zp
// and z2 with zq.
class Info : public ::testing::Test {
protected:
    void SetUp() override {
        in.init();
        // The zone list is written after init(), so these two zones and passwords are the ones
        // asZone logs in with.
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("zq") + "\n");
    }
    Instance in;
};

TEST_F(Info, ShowsDatesContactStatisticsAndBanners) {
    // The times are Unix seconds: Zmena is 3600 after creation and start is 86400 after it.
    // UrlBanners has blank lines between its names, yet only a.gif and b.gif show up below. The &,
    // the quotes and the markup in the URL, alt and text check the page's HTML escaping.
    const Kampan k = makeKampan(
        "camp", "z1",
        {{"Vytvoreno", "1700000000"}, {"Zmena", "1700003600"}, {"start", "1700086400"}, {"druh", "3"},
         {"ukoncit", "1701000000"}, {"PosledniZobr", "1700100000"}, {"email", "ads@e.com"},
         {"UrlSite", "http://site/?a=1&b=2"}, {"UrlBanners", "a.gif\n\n\nb.gif\n"}, {"SSIAlt", "say \"hi\""},
         {"SSIText", "<b>link</b>"}, {"SSIBorder", "3"}, {"SSISirka", "468"}, {"SSIVyska", "60"}});
    // The record written first is another campaign, so the page has to look "camp" up by name
    // rather than show the first record.
    in.writeRecords({makeKampan("other"), k});

    CgiResult r = in.asAdmin("tvFrInfoKam", {}, "camp");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>Campaign</TITLE>"));
    // Expected rows are built with tvDatum, so they follow its format. The literal check below
    // pins one rendering of it, in Windows-1250.
    auto row = [](const char* label, int32_t t) {
        return std::string("<tr><td>") + label + ": </td><td>" + tvDatum(t, true) + "</td></tr>\n";
    };
    const std::string table = "<table border=\"0\" align=\"center\">\n" + row("Created", 1700000000) +
                              row("Last time edited", 1700003600) + row("Day of the start", 1700086400) +
                              row("Day of the end", 1701000000) + row("Last time displayed", 1700100000) +
                              "</table>\n<p><a href=\"mailto:ads@e.com\">ads@e.com</a>\n";
    // The heading is followed directly by the table of the administrator's bar.
    EXPECT_TRUE(r.has("<h2>camp</h2>\n<table border=\"0\"><tr>\n")) << r.out;
    EXPECT_TRUE(r.has(table)) << r.out;
    EXPECT_TRUE(r.has(cp1250("<tr><td>Created: </td><td>Út 14.11.2023 22:13:20</td></tr>\n")));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"kampanLog\" value=\"camp\">"));
    // Each banner name gets its own link and image. The & in the URL, the quotes in alt and the
    // tags in SSIText come out escaped. border, width and height come from SSIBorder, SSISirka and
    // SSIVyska.
    const std::string banners =
        "<h3>Advertising Banner(s)</h3>\n"
        "<a href=\"http://site/?a=1&amp;b=2\" title=\"say &quot;hi&quot;\">\n"
        "<img src=\"a.gif\" border=3 alt=\"say &quot;hi&quot;\"width=468 height=60><br>\n"
        "<small>&lt;b&gt;link&lt;/b&gt;</small><p></a>\n"
        "<a href=\"http://site/?a=1&amp;b=2\" title=\"say &quot;hi&quot;\">\n"
        "<img src=\"b.gif\" border=3 alt=\"say &quot;hi&quot;\"width=468 height=60><br>\n"
        "<small>&lt;b&gt;link&lt;/b&gt;</small><p></a>\n"
        "<table border=\"0\"><tr>\n";
    EXPECT_TRUE(r.has(banners)) << r.out;
    // The administrator's bar, twice: edit, copy, back to the list.
    EXPECT_EQ(count(r.out, "<input type=\"Submit\" value=\"Editing Campaigns\">\n"
                           "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrEditKam\">\n"),
              2);
    EXPECT_EQ(count(r.out, "<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"editace\">\n"
                           "<input type=\"Hidden\" name=\"kampan\" value=\"camp\">\n"),
              2);
    EXPECT_EQ(count(r.out, "<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"copy\">\n"
                           "<input type=\"Hidden\" name=\"kampanC\" value=\"camp\">\n"),
              2);
    EXPECT_EQ(count(r.out, "Back to the List of Campaigns"), 2);
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrInfoKam\""));
}

// SSISirka is 0, so the img tags carry no width or height even though SSIVyska is set. Without an
// email the mailto link is empty. With makeKampan's defaults the page has no end row and shows N/A
// as the last display.
TEST_F(Info, KindOneNeverDisplayedWithoutSizes) {
    Kampan k = makeKampan("plain");
    setField(k.UrlBanners, "one.gif\ntwo.gif");
    k.SSISirka = 0;
    k.SSIVyska = 60;
    in.writeRecords({k});
    CgiResult r = in.asAdmin("tvFrInfoKam", {}, "plain");
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.has("Day of the end"));
    EXPECT_TRUE(r.has("<tr><td>Last time displayed: </td><td>N/A</td></tr>\n"));
    EXPECT_TRUE(r.has("<p><a href=\"mailto:\"></a>\n"));
    EXPECT_TRUE(r.has("<img src=\"one.gif\" border=1 alt=\"\"><br>\n"));
    EXPECT_TRUE(r.has("<img src=\"two.gif\" border=1 alt=\"\"><br>\n"));
    // Two banner lines give exactly two images.
    EXPECT_EQ(count(r.out, "<img "), 2);
}

// With SSIRawModeAno set, the stored HTML is written unescaped under a RAW MODE heading, and no
// banner images are produced.
TEST_F(Info, RawModeShowsTheRawHtml) {
    Kampan k = makeKampan("raw");
    k.SSIRawModeAno = 1;
    setField(k.SSIRawMode, "<script>x()</script>");
    in.writeRecords({k});
    CgiResult r = in.asAdmin("tvFrInfoKam", {}, "raw");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("<h3>Advertising Banner(s)</h3>\n<h3>RAW MODE ON:</h3>\n<script>x()</script><p>\n"));
    EXPECT_FALSE(r.has("<img "));
}

// A list form sent with a NazevKampane button and the special tvFrInfoKam opens that campaign's
// info page instead of the list.
TEST_F(Info, ReachedFromTheListAndTheBannerPreview) {
    in.writeRecords({makeKampan("first"), makeKampan("second")});
    CgiResult list = in.asAdmin("tvFrSeznam");
    EXPECT_TRUE(list.has("<input type=\"Submit\" value=\"second\" name=\"NazevKampane\">"));
    CgiResult r = in.asAdmin("tvFrSeznam", {{"NazevKampane", "second"}}, "tvFrInfoKam");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<h2>second</h2>"));
    EXPECT_FALSE(r.has("List of Campaigns</TITLE>"));
}

// The zone z1x shares its first two characters with z1, so only a comparison of whole zone names
// keeps it hidden. A zone owner gets the page with no edit or copy buttons, only the back button,
// which is still shown twice.
TEST_F(Info, ZoneOwnerSeesOnlyItsOwnZone) {
    in.writeRecords({makeKampan("mine", "z1"), makeKampan("theirs", "z2"), makeKampan("z1x", "z1x")});
    CgiResult own = asZone(in, "z1", "zp", "tvFrInfoKam", {}, "mine");
    ASSERT_EQ(own.status, 0) << own.out;
    EXPECT_TRUE(own.has("<h2>mine</h2>"));
    EXPECT_FALSE(own.has("Editing Campaigns"));
    EXPECT_FALSE(own.has("Copy Campaign"));
    EXPECT_EQ(count(own.out, "<table border=\"0\"><tr>\n<td><form action=\"/cgi-bin/tervio\" method=\"POST\">\n"
                             "<input type=\"Submit\" value=\"Back to the List of Campaigns\">\n"),
              2);
    for (const char* other : {"theirs", "z1x"}) {
        SCOPED_TRACE(other);
        CgiResult r = asZone(in, "z1", "zp", "tvFrInfoKam", {}, other);
        // Refusal ends the run with status 1 and the unauthorized message, before any page of the
        // campaign is written.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n")) << r.out;
        EXPECT_FALSE(r.has("<TITLE>Campaign</TITLE>"));
    }
    // Through the list's name buttons as well.
    CgiResult viaList = asZone(in, "z1", "zp", "tvFrSeznam", {{"NazevKampane", "theirs"}}, "tvFrInfoKam");
    // A name reaching the page through the list buttons is refused the same way, and no contact
    // line of the campaign appears.
    EXPECT_EQ(viaList.status, 1);
    EXPECT_FALSE(viaList.has("mailto:"));
}

// A wrong password, an unknown name, "her" (which begins "here") and an empty name all end with
// status 1. The name that was looked for is echoed after the error text.
TEST_F(Info, WrongCredentialsOrMissingCampaignAreFatal) {
    in.writeRecords({makeKampan("here")});
    CgiResult wrong = in.asAdmin("tvFrInfoKam", {}, "here", "guess");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.has("Error: Unauthorized Access Into the System\n"));
    EXPECT_FALSE(wrong.has("<h2>here</h2>"));
    for (const char* name : {"nothere", "her", ""}) {
        SCOPED_TRACE(name);
        CgiResult r = in.asAdmin("tvFrInfoKam", {}, name);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has(std::string("Error: Nepodarilo se nalezt kampan:") + name + "\n")) << r.out;
    }
}

}  // namespace
