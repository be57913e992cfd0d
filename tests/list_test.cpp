// The campaign list and the banner preview.
#include <gtest/gtest.h>

#include <ctime>

#include "common/services.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Each test gets a fresh Instance initialised in SetUp. Its zone file holds "z1" and "z10", both
// with the password "zp" stored through zakodHeslo2.
struct ListFixture : ::testing::Test {
    Instance in;
    void SetUp() override {
        in.init();
        // "z10" starts with "z1", so a zone owner's filter must match the whole zone name for z1
        // to see only its own campaigns.
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz10\t" + zakodHeslo2("zp") + "\n");
    }
    // Sends the form as a logged-in zone owner: the user field names the zone, and the pass field
    // carries the session token made for that zone and "zp".
    CgiResult asZone(const std::string& form, const std::string& zone = "z1") {
        return in.admin({{"tvHideForm", form}, {"tvHideUser", zone}, {"tvHidePass", in.token(zone, "zp")}});
    }
};

// Counts the campaign rows in a page by counting each name="NazevKampane" input. The next search
// starts at p + 1, so the same match is never counted twice.
int rowsOf(const std::string& page) {
    int n = 0;
    for (std::size_t p = page.find("name=\"NazevKampane\""); p != std::string::npos;
         p = page.find("name=\"NazevKampane\"", p + 1))
        ++n;
    return n;
}

}  // namespace

// With no records, the list shows its "No Campaign Exists" notice and stops without a closing BODY
// tag or a totals row.
TEST_F(ListFixture, EmptyFileSaysNoCampaignAndEndsThePage) {
    CgiResult r = in.asAdmin("tvFrSeznam");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("No Campaign Exists"));
    EXPECT_FALSE(r.has("</BODY>"));
    EXPECT_FALSE(r.has("Total"));
}

// Records are in "z1", "z10" and "Z1". The administrator sees all three. Owner z1 sees only "a":
// no prefix match with z10 and no case-folded match with Z1.
TEST_F(ListFixture, AdministratorSeesAllZoneOwnerOnlyTheExactZone) {
    in.writeRecords({makeKampan("a", "z1"), makeKampan("b", "z10"), makeKampan("c", "Z1")});
    EXPECT_EQ(rowsOf(in.asAdmin("tvFrSeznam").out), 3);
    CgiResult z = asZone("tvFrSeznam");
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(rowsOf(z.out), 1);
    EXPECT_TRUE(z.has("value=\"a\" name=\"NazevKampane\""));
    // A zone owner's bar has only Refresh.
    EXPECT_FALSE(z.has("value=\"New\""));
    EXPECT_FALSE(z.has("value=\"Zones\""));
    EXPECT_TRUE(z.has("<input type=\"Submit\" value=\"Refresh\">\n"));
    CgiResult admin = in.asAdmin("tvFrSeznam");
    for (const char* b : {"New", "Configuration", "Groups", "Domains", "Zones"})
        EXPECT_TRUE(admin.has(std::string("<input type=\"Submit\" value=\"") + b + "\">\n")) << b;
    // Only the administrator's page carries the hidden tvHideSpecial field with the value "+".
    EXPECT_TRUE(admin.has("<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"+\">"));
}

TEST_F(ListFixture, RowCellsColoursAndTotals) {
    // The time is taken once so that b's end time and the expected tvDatum text use the same
    // second.
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    Kampan a = makeKampan("a");
    a.CelkemZobr = 200; a.CelkemKlik = 3; a.DnesZobr = 4; a.ukoncit = 5000;
    // A group of one space and an empty area both print as "-empty-" in a's classification cell.
    setField(a.skupina, " ");
    setField(a.oblast, "");
    Kampan b = makeKampan("b", "zz");
    b.CelkemZobr = 0; b.CelkemKlik = 15; b.DnesZobr = 7; b.druh = 3; b.ukoncit = static_cast<uint32_t>(now + 86400);
    setField(b.skupina, "grp");
    setField(b.oblast, "area");
    Kampan c = makeKampan("c");
    c.druh = 7; c.ukoncit = 5000; c.vaha = 0;
    Kampan d = makeKampan("d");
    d.stav_vypnout = 1;
    d.druh = 2; d.ukoncit = 1; d.CelkemKlik = 1; d.CelkemZobr = 10;
    in.writeRecords({a, b, c, d});
    CgiResult r = in.asAdmin("tvFrSeznam");
    EXPECT_EQ(r.status, 0) << r.out;
    // Each state cell is checked by its exact colour and label, one per record written above.
    EXPECT_TRUE(r.has("<td bgcolor=\"Lime\"><font color=\"Black\"><b>A5</b></font></td>\n"));
    EXPECT_TRUE(r.has("<td bgcolor=\"Silver\"><font color=\"Black\"><b>S0</b></font></td>\n"));
    EXPECT_TRUE(r.has("<td bgcolor=\"Green\"><font color=\"Black\"><b>DC</b></font></td>\n"));
    EXPECT_TRUE(r.has("<td><font size=\"-2\"><br>-empty-<br>-empty-<br></font></td>\n"));
    EXPECT_TRUE(r.has("<td><font size=\"-2\">zz<br>grp<br>area<br></font></td>\n"));
    EXPECT_TRUE(r.has("<td>5000 R</td>\n"));
    EXPECT_TRUE(r.has("<td>&#187; " + tvDatum(now + 86400, false) + "</td>\n"));
    EXPECT_TRUE(r.has("<td>? 5000 ?</td>\n"));
    EXPECT_TRUE(r.has("<td>1 C</td>\n"));
    // Ratio column: a has 3 clicks on 200 impressions, giving 3 / 200 * 100 = 1.50. b has 0
    // impressions, so its ratio is N/A rather than a division by zero.
    EXPECT_TRUE(r.has("<td>200</td><td>3</td><td>1.50</td><td>4</td></tr>\n"));
    EXPECT_TRUE(r.has("<td>0</td><td>15</td><td>N/A</td><td>7</td></tr>\n"));
    // Totals add all four rows: impressions 200+0+0+10 = 210, clicks 3+15+0+1 = 19, today 4+7+0+0
    // = 11. The ratio cell stays "-".
    EXPECT_TRUE(r.has("<tr align=\"center\"><td colspan=\"5\">Total</td>\n<td>210</td><td>19</td><td>-</td><td>11</td></tr>"));
    // Averages divide by the 4 rows and truncate: 210/4 gives 52, 19/4 gives 4, 11/4 gives 2. The
    // ratio is 19 / 210 * 100, about 9.047, printed as 9.05.
    EXPECT_TRUE(r.has("<tr align=\"center\"><td colspan=\"5\">Average</td>\n<td>52</td><td>4</td><td>9.05</td><td>2</td></tr>"));
    EXPECT_TRUE(r.has("<input type=\"Submit\" value=\"List of banners\">\n"));
    EXPECT_TRUE(r.has("#tvFrSeznam\""));
}

TEST_F(ListFixture, StateColours) {
    // Each case changes one field of a fresh record. The empty-colour case expects bgcolor="" for
    // stav_vypnout 2.
    struct { const char* colour; void (*make)(Kampan&); } cases[] = {
        {"Aqua", [](Kampan& k) { k.start = static_cast<int32_t>(std::time(nullptr)) + 1000; }},
        {"White", [](Kampan& k) { k.druh = 2; k.ukoncit = 1; k.CelkemKlik = 1; }},
        {"Yellow", [](Kampan& k) { k.MaxDen = 1; k.DnesZobr = 1; }},
        {"Red", [](Kampan& k) { k.stav_vypnout = 1; }},
        {"", [](Kampan& k) { k.stav_vypnout = 2; }},
    };
    for (const auto& c : cases) {
        Kampan k = makeKampan("k");
        c.make(k);
        // The file is rewritten with only this record, so each page shows exactly one state cell.
        in.writeRecords({k});
        CgiResult r = in.asAdmin("tvFrSeznam");
        EXPECT_TRUE(r.has(std::string("<td bgcolor=\"") + c.colour + "\"><font")) << c.colour;
    }
}

// No record belongs to the zone, so no row is visible. The averages print N/A instead of dividing
// by zero, and the totals stay at zero.
TEST_F(ListFixture, AverageWithNoVisibleRowIsNA) {
    in.writeRecords({makeKampan("a", "other")});
    CgiResult r = asZone("tvFrSeznam");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("Average</td>\n<td>N/A</td><td>N/A</td><td>N/A</td><td>N/A</td></tr>"));
    EXPECT_TRUE(r.has("Total</td>\n<td>0</td><td>0</td><td>-</td><td>0</td></tr>"));
}

// The 100 appended bytes make a piece shorter than a record. Only whole records are listed, and
// listing must not trim or rewrite the file.
TEST_F(ListFixture, TruncatedFileListsWholeRecordsAndStaysUntouched) {
    in.writeRecords({makeKampan("a"), makeKampan("b")});
    std::string bytes = in.readFile(in.dataFile("kampane.dat")) + std::string(100, 'x');
    in.writeFile(in.dataFile("kampane.dat"), bytes);
    CgiResult r = in.asAdmin("tvFrSeznam");
    EXPECT_EQ(rowsOf(r.out), 2);
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), bytes);
}

// Stored name and zone text must reach the page with <, > and " turned into entities.
TEST_F(ListFixture, StoredMarkupIsEscaped) {
    Kampan k = makeKampan("x");
    setField(k.nazev, "<script>\"");
    setField(k.zona, "<i>");
    in.writeRecords({k});
    CgiResult r = in.asAdmin("tvFrSeznam");
    EXPECT_TRUE(r.has("value=\"&lt;script&gt;&quot;\" name=\"NazevKampane\""));
    EXPECT_TRUE(r.has("&lt;i&gt;<br>"));
    EXPECT_FALSE(r.has("<script>"));
}

// Owner z1 previews a and raw but not "other" in z2. a's four banner lines include an empty one,
// which yields no image, so three images are expected.
TEST_F(ListFixture, BannerPreviewShowsEveryBannerOfVisibleCampaigns) {
    Kampan a = makeKampan("a", "z1");
    setField(a.UrlBanners, "one.gif\ntwo.gif\n\nthree.gif");
    Kampan raw = makeKampan("raw", "z1");
    raw.SSIRawModeAno = 1;
    setField(raw.SSIRawMode, "<b>RAW</b>");
    setField(raw.SSIPredT, "before");
    Kampan other = makeKampan("other", "z2");
    in.writeRecords({a, raw, other});
    CgiResult r = asZone("tvSeznamBaneru");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>List of banners</TITLE>"));
    for (const char* img : {"one.gif", "two.gif", "three.gif"})
        EXPECT_TRUE(r.has(std::string("<img src=\"") + img + "\" border=1 alt=\"\" ></a>\n\n<!-- End Advertising Tervio 1.00 -->\n<br>\n")) << img;
    EXPECT_TRUE(r.has("<a href=\"/cgi-bin/tvklik?qc=a&qspage=LISTING\" target=\"_top\">\n"));
    // In raw mode the stored markup is printed between the advertising markers, and the SSIPredT
    // text is not printed at all.
    EXPECT_TRUE(r.has("<!-- Beginning Advertising Tervio 1.00 -->\n<b>RAW</b>\n<!-- End Advertising Tervio 1.00 -->\n"));
    EXPECT_FALSE(r.has("before"));
    EXPECT_FALSE(r.has("other"));
    EXPECT_TRUE(r.has("<hr width=\"95%\">\n"));
    EXPECT_TRUE(r.has("#tvSeznamBaneru\""));
}

// Border and alt come from SSIBorder and SSIAlt. Width and height appear only once set, and
// SSIText adds a small line before the closing </a>.
TEST_F(ListFixture, BannerFragmentLine) {
    Kampan k = makeKampan("k");
    setField(k.UrlBanners, "b.gif");
    setField(k.SSIAlt, "x");
    k.SSIBorder = 0;
    in.writeRecords({k});
    CgiResult r = in.asAdmin("tvSeznamBaneru");
    EXPECT_TRUE(r.has("<img src=\"b.gif\" border=0 alt=\"x\" ></a>\n"));
    k.SSISirka = 468; k.SSIVyska = 60;
    setField(k.SSIText, "Visit");
    // The file is rewritten with the changed record, replacing the first version.
    in.writeRecords({k});
    r = in.asAdmin("tvSeznamBaneru");
    EXPECT_TRUE(r.has("<img src=\"b.gif\" border=0 alt=\"x\" width=468  height=60  ><br><small>Visit</small>\n</a>\n"));
}
