// The campaign editor: forms, checks, saves, and what they write.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>

#include "common/kampan.h"
#include "common/services.h"
#include "common/stdio_file.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Seconds in a day; the form gives start and, for kind 3, the end in whole days, so expected times
// are built as multiples of this.
constexpr int32_t DAY = 86400;

// Undoes the four entities the pages use. "&amp;" is handled last so an escaped entity decodes
// only once: "&amp;lt;" has no "&lt;" in it, so it passes the first three rounds untouched and
// then becomes "&lt;", not "<".
std::string decode(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        std::size_t pos = 0;
        // The search resumes after the inserted text, so a replacement is never scanned again
        // within the same entity's round.
        while ((pos = s.find(from, pos)) != std::string::npos) {
            s.replace(pos, std::strlen(from), to);
            pos += std::strlen(to);
        }
    }
    return s;
}

// Returns the decoded value of a double-quoted attribute, or "" when the tag lacks it. The leading
// space keeps a longer attribute name ending in `name` from matching.
std::string attr(const std::string& tag, const std::string& name) {
    std::size_t pos = tag.find(" " + name + "=\"");
    if (pos == std::string::npos) return "";
    // Skips the space, the name, '=' and the opening quote: for name "value" that is 5 + 3
    // characters.
    pos += name.size() + 3;
    return decode(tag.substr(pos, tag.find('"', pos) - pos));
}

// Padding both sides with spaces makes a bare word such as "checked" or "selected" match only as a
// whole word, including at the very end of the tag.
bool flag(const std::string& tag, const std::string& word) {
    return (" " + tag + " ").find(" " + word + " ") != std::string::npos;
}

// What a browser sends when form1 of the page is submitted unchanged: text
// and hidden inputs, ticked check boxes, the selected (else the first)
// option of each select, and textareas without the line feed that directly
// follows the opening tag.
Fields submitForm1(const std::string& page) {
    // The search starts at the form's own opening tag and ends at the first "</form>" after it, so
    // other forms on the page are never read.
    std::size_t begin = page.find("name=\"form1\">");
    std::size_t finish = page.find("</form>", begin);
    EXPECT_NE(begin, std::string::npos);
    const std::string form = page.substr(begin, finish - begin);
    Fields out;
    std::size_t pos = 0;
    // Each '<' starts a tag; closing tags and anything other than input, textarea and select are
    // passed over.
    while ((pos = form.find('<', pos)) != std::string::npos) {
        std::size_t end = form.find('>', pos);
        // Holds the tag without its angle brackets, e.g. `input type="Text" name="nazev" ...`, so
        // the starts_with tests below see its name first.
        const std::string tag = form.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        const std::string name = attr(tag, "name");
        if (tag.starts_with("input ")) {
            const std::string type = attr(tag, "type");
            // Inputs without a name are not sent, as in a browser.
            if (name.empty()) continue;
            // The comparison is case-sensitive and matches the spelling the pages use; an unticked
            // box sends nothing at all.
            if (type == "Checkbox") {
                if (flag(tag, "checked")) out.push_back({name, "on"});
            } else {
                out.push_back({name, attr(tag, "value")});
            }
        } else if (tag.starts_with("textarea ")) {
            // `pos` already points just past the opening tag, so the raw text up to "</textarea>"
            // is the value.
            std::size_t close = form.find("</textarea>", pos);
            std::string value = form.substr(pos, close - pos);
            // Only one line feed is dropped. A stored value that itself begins with a line feed
            // keeps it: the page shows two and the first goes here.
            if (value.starts_with("\n")) value.erase(0, 1);
            out.push_back({name, decode(value)});
        } else if (tag.starts_with("select ")) {
            std::size_t close = form.find("</select>", pos);
            const std::string body = form.substr(pos, close - pos);
            std::string first, chosen;
            bool found = false, any = false;
            std::size_t o = 0;
            // Each option's value is its value attribute when it has one, else its decoded text,
            // as with `<option selected>z2</option>`.
            while ((o = body.find("<option", o)) != std::string::npos) {
                std::size_t oe = body.find('>', o);
                const std::string otag = body.substr(o + 1, oe - o - 1);
                std::size_t te = body.find("</option>", oe);
                std::string value = otag.find(" value=\"") != std::string::npos
                                        ? attr(otag, "value")
                                        : decode(body.substr(oe + 1, te - oe - 1));
                // The first option is what a browser sends when no option is marked selected; only
                // the first "selected" counts.
                if (!any) first = value, any = true;
                if (!found && flag(otag, "selected")) chosen = value, found = true;
                // Continues after this option's closing tag; the outer loop later meets the option
                // tags too but ignores them.
                o = te;
            }
            // A select without options sends nothing.
            if (any) out.push_back({name, found ? chosen : first});
        }
    }
    return out;
}

// A complete, valid new campaign.
Fields newCampaign(const std::string& name) {
    // "start" is a number of days after the creation time; "oblast" " " is the form's none;
    // UrlBanners and poznamka hold line feeds, so they go through textareas.
    return {{"nazev", name},
            {"email", "ads@example.com"},
            {"start", "0"},
            {"druh", "1"},
            {"ukoncit", "5000"},
            {"MaxDen", "100"},
            {"vaha", "7"},
            {"UrlSite", "http://site.example/"},
            {"UrlBanners", "http://img.example/a.gif\nhttp://img.example/b.gif"},
            {"SSISirka", "468"},
            {"SSIVyska", "60"},
            {"SSIBorder", "2"},
            {"SSIAlt", "alt text"},
            {"SSIText", "link text"},
            {"SSIPredT", "<b>"},
            {"SSIZaT", "</b>"},
            {"SSIRawMode", "<p>raw</p>"},
            {"zona", "z1"},
            {"skupina", "g1"},
            {"oblast", " "},
            {"poznamka", "a note\nof two lines"}};
}

// The record newCampaign() must produce, created at `created`: the form
// values laid over an empty record (start is 0 days, the creation time).
Kampan expectedNew(const std::string& name, int32_t created) {
    // Every byte not set below stays zero, which sameBytes relies on.
    Kampan k{};
    k.Zmena = created;
    k.Vytvoreno = created;
    k.start = created;
    // start is skipped because the form gives days, not a time; with "0" it equals the creation
    // time set just above.
    for (const auto& [member, value] : newCampaign(name))
        if (member != "start") setMember(k, member, value);
    return k;
}

class Editor : public ::testing::Test {
protected:
    // Two zones with digests of "zp" and "zq", two groups and one area, so each select in the form
    // has entries.
    void SetUp() override {
        in.init();
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("zq") + "\n");
        in.writeFile(in.dataFile("group.dat"), "g1\ng2\n");
        in.writeFile(in.dataFile("region.dat"), "r1\n");
        in.token();  // logged in before any test takes its snapshot
    }

    // `special` is the sub-command sent as the form's special value, e.g. "savenew", "saveedit",
    // "editace", "copy" or "+".
    CgiResult save(const std::string& special, const Fields& fields) const {
        return in.asAdmin("tvFrEditKam", fields, special);
    }

    // Saves a new campaign and returns its record, checking the page and the
    // creation time window.
    Kampan saveNew(const Fields& fields) {
        // The creation time must fall between these two readings, since the test cannot know the
        // exact second.
        int32_t before = now32();
        CgiResult r = save("savenew", fields);
        int32_t after = now32();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.has("<TITLE>Campaign</TITLE>")) << r.out;
        auto records = in.records();
        EXPECT_FALSE(records.empty());
        // Returns an empty record after the failure has been reported, so callers keep running
        // instead of reading past the end.
        if (records.empty()) return Kampan{};
        // The new record is expected last: saving a new campaign appends.
        Kampan k = records.back();
        EXPECT_GE(k.Vytvoreno, before);
        EXPECT_LE(k.Vytvoreno, after);
        // A new record's change time equals its creation time.
        EXPECT_EQ(k.Zmena, k.Vytvoreno);
        return k;
    }

    Instance in;
};

// --- Opening the form -------------------------------------------------------

TEST_F(Editor, NewFormHasTheDefaults) {
    in.writeConf({{14, "http://img.example/default.gif"}});
    // "+" opens the empty form for a new campaign.
    CgiResult r = in.asAdmin("tvFrEditKam", {}, "+");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>New Campaign</TITLE>"));
    EXPECT_TRUE(r.has(" onload=\"document.form1.nazev.focus();\""));
    Fields sent = submitForm1(r.out);
    // With no options selected, the zone select sends its first entry z1 and the group select its
    // " " entry. Nothing is sent for zona_new_check because the box is not ticked.
    Fields expected = {{"nazev", ""}, {"email", ""}, {"start", "0"}, {"druh", "1"}, {"ukoncit", "0"},
                       {"MaxDen", "0"}, {"vaha", "5"}, {"UrlSite", "http://"},
                       {"UrlBanners", "http://img.example/default.gif"}, {"SSISirka", "0"}, {"SSIVyska", "0"},
                       {"SSIBorder", "1"}, {"SSIAlt", ""}, {"SSIText", ""}, {"SSIPredT", ""}, {"SSIZaT", ""},
                       {"SSIRawMode", ""}, {"zona", "z1"}, {"zona_new_nazev", ""}, {"zona_new_pass", ""},
                       {"skupina", " "}, {"oblast", " "}, {"poznamka", ""},
                       {"tvHideForm", "tvFrEditKam"}, {"tvHideUser", "administrator"},
                       {"tvHidePass", hiddenPass(r.out)}, {"tvHideSpecial", "savenew"}};
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(hiddenPass(r.out).starts_with("s1.")) << "the session, renewed";
    EXPECT_TRUE(r.has("The day of creating: " + tvDatum(now32(), false) + "  <input"));
    // A new form has neither the Delete box nor the old name that an edit carries.
    EXPECT_FALSE(r.has("stav_vypnout"));
    EXPECT_FALSE(r.has("OldNazevKampan"));
    EXPECT_TRUE(r.has("Back to the List of Campaigns"));
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrEditKam\" target=\"_blank\">Help</a>\n"));
}

TEST_F(Editor, EditFormShowsTheRecordUnderItsLabelsAndWidths) {
    // The start lies 2 days after creation and is shown as "2". For kind 3 the end, 12 days after
    // creation, is shown as 10: days counted from the start, not from creation.
    const int32_t t0 = 1700000000;
    const Kampan k = makeKampan("gold", "z2",
                                {{"Vytvoreno", std::to_string(t0)}, {"start", std::to_string(t0 + 2 * DAY)},
                                 {"druh", "3"}, {"ukoncit", std::to_string(t0 + 12 * DAY)}, {"MaxDen", "50"},
                                 {"vaha", "9"}, {"UrlSite", "http://x/?a=1&b=\"2\""}, {"SSIAlt", "A<B"},
                                 {"SSISirka", "-1"}, {"SSIBorder", "0"}, {"SSIPredT", "<i>"},
                                 {"SSIRawModeAno", "1"}, {"skupina", "g2"}, {"oblast", " "},
                                 {"stav_vypnout", "1"}, {"poznamka", "n1\nn2"}});
    // A second record comes first so that the edit has to find "gold" by name rather than take the
    // first one.
    in.writeRecords({makeKampan("other"), k});
    CgiResult r = in.asAdmin("tvFrEditKam", {{"kampan", "gold"}}, "editace");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>Editing Campaigns</TITLE>"));
    // Ticking Delete asks first (tests/feedback_test.cpp).
    EXPECT_TRUE(r.has("<h2>\"gold\"</h2><form action=\"/cgi-bin/tervio\" method=\"POST\" onsubmit=\"return "));
    EXPECT_TRUE(r.has("')\" name=\"form1\">\n"));

    // Every row of the record in page order: label, field, box size, maxlength, value.
    auto input = [](const std::string& label, const std::string& name, int size, int maxlength,
                     const std::string& value) {
        // Builds the exact markup of a text row, so the size and maxlength of each field are
        // checked as well as its value.
        return "<tr><td>" + label + ": </td><td align=\"right\"><input type=\"Text\" name=\"" + name +
               "\" size=\"" + std::to_string(size) + "\" maxlength=\"" + std::to_string(maxlength) +
               "\" value=\"" + value + "\"></td></tr>\n";
    };
    auto textarea = [](const std::string& label, const std::string& name, const std::string& value) {
        return "<tr><td>" + label + ": </td><td align=\"right\"><textarea name=\"" + name +
               "\" cols=\"48\" rows=\"5\" wrap=\"OFF\">\n" + value + "</textarea></td></tr>\n";
    };
    // UrlSite and SSIAlt show the escaping of & " < >. A negative width stays "-1". The raw-mode
    // box is ticked while its text is empty, and Delete is ticked from stav_vypnout.
    const std::string rows[] = {
        "<b>GENERAL:</b>",
        input("Name", "nazev", 50, 50, "gold"),
        input("E-mail", "email", 50, 127, ""),
        "<tr><td>Start: </td><td align=\"right\">The day of creating: " + cp1250("Út 14.11.2023") +
            "  <input type=\"Text\" name=\"start\" size=\"12\" maxlength=\"12\" value=\"2\"></td></tr>\n",
        "<tr><td>Kind (End till): </td><td align=\"right\"><select name=\"druh\">\n",
        "<option value=\"3\" selected>By the date</option>\n",
        "<tr><td>End By:</td><td align=\"right\"><input type=\"Text\" name=\"ukoncit\" size=\"12\" maxlength=\"12\" value=\"10\"></td></tr>\n",
        input("Maximum Displays./a day", "MaxDen", 12, 12, "50"),
        "<tr><td>Weight: </td><td align=\"right\"><select name=\"vaha\">\n",
        "<option value=\"9\" selected> 9.The highest</option>\n",
        input("Advert. box URL", "UrlSite", 50, 127, "http://x/?a=1&amp;b=&quot;2&quot;"),
        textarea("URL of Banner(s)", "UrlBanners", "http://img.example.com/gold.gif"),
        "<b>SSI:</b>",
        input("Width of Banner (pix)", "SSISirka", 5, 12, "-1"),
        input("Height of Banner (pix)", "SSIVyska", 5, 12, "0"),
        input("Border", "SSIBorder", 5, 12, "0"),
        input("ALT text", "SSIAlt", 50, 127, "A&lt;B"),
        input("Link text", "SSIText", 50, 127, ""),
        input("Text (HTML) before the banner", "SSIPredT", 50, 255, "&lt;i&gt;"),
        input("Text (HTML) after the banner", "SSIZaT", 50, 255, ""),
        "<b>RAW MODE:</b>",
        "<tr><td>RAW MODE <input type=\"Checkbox\" name=\"SSIRawModeAno\" checked></td>\n"
        "<td align=\"right\"><textarea name=\"SSIRawMode\" cols=\"48\" rows=\"5\" wrap=\"OFF\">\n</textarea></td></tr>\n",
        "<tr><td>Zone: </td><td align=\"right\">Registered Zone : <select name=\"zona\">\n"
        "<option >z1</option><option selected>z2</option></select>\n",
        "<tr><td>Group: </td><td align=\"right\"><p><select name=\"skupina\">\n",
        "<option selected>g2</option>\n",
        "<tr><td>Domain: </td><td align=\"right\"><p><select name=\"oblast\">\n",
        "<tr><td>Delete</td><td align=\"right\"><font color=\"Red\">Delete</font><input type=\"Checkbox\" name=\"stav_vypnout\" checked></td></tr>\n",
        textarea("Note", "poznamka", "n1\nn2"),
        "<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"saveedit\">\n"
        "<input type=\"Hidden\" name=\"OldNazevKampan\" value=\"gold\">\n</form>\n",
    };
    // Each row must be found after the previous one, so the order of the page is checked as well
    // as its content.
    std::size_t at = 0;
    for (const std::string& row : rows) {
        const std::size_t found = r.out.find(row, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << row;
        if (found != std::string::npos) at = found + row.size();
    }
}

TEST_F(Editor, CopyFormIsANewFormOfThatCampaign) {
    Kampan k = makeKampan("orig", "z2");
    k.Vytvoreno = 1700000000;
    // Three days after creation, shown in the copy as "3" and kept as three days after the new
    // creation time.
    k.start = k.Vytvoreno + 3 * DAY;
    k.CelkemKlik = 40;
    k.stav_vypnout = 1;
    in.writeRecords({k});
    CgiResult r = in.asAdmin("tvFrEditKam", {{"kampanC", "orig"}}, "copy");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>New Campaign</TITLE>"));
    EXPECT_FALSE(r.has("stav_vypnout"));
    EXPECT_FALSE(r.has("OldNazevKampan"));
    Fields sent = submitForm1(r.out);
    // Only these pairs are checked, each present anywhere in the submission: the name is emptied,
    // while start, zone and site come from the original.
    Fields want = {{"nazev", ""}, {"start", "3"}, {"zona", "z2"}, {"UrlSite", "http://example.com/orig"},
                   {"tvHideSpecial", "savenew"}};
    for (const auto& field : want) EXPECT_NE(std::find(sent.begin(), sent.end(), field), sent.end()) << field.first;

    // Saved under a new name: a new record with zero counters, created now.
    set(sent, "nazev", "copy1");
    // save() sends the form name and the sub-command itself, so the ones read from the page are
    // dropped.
    drop(sent, "tvHideForm"), drop(sent, "tvHideUser"), drop(sent, "tvHidePass"), drop(sent, "tvHideSpecial");
    Kampan saved = saveNew(sent);
    Kampan expected = k;
    setField(expected.nazev, "copy1");
    // The copy takes the original record byte for byte, except the fields set here: new name and
    // times, cleared clicks and Delete, and group and area as the form's " ".
    expected.Vytvoreno = expected.Zmena = saved.Vytvoreno;
    expected.start = saved.Vytvoreno + 3 * DAY;
    expected.CelkemKlik = 0;
    expected.stav_vypnout = 0;
    setField(expected.skupina, " ");
    setField(expected.oblast, " ");
    EXPECT_TRUE(sameBytes(expected, saved));
    // The original is left in place, and the copy is added beside it.
    EXPECT_EQ(in.records().size(), 2u);
}

// --- Saving -------------------------------------------------------------------

TEST_F(Editor, SaveNewAppendsTheRecordAndShowsItsInformationPage) {
    const Kampan first = makeKampan("first");
    in.writeRecords({first});
    Kampan saved = saveNew(newCampaign("second"));
    // The new record has exactly the form's values over zeros, and the record already there keeps
    // every byte.
    EXPECT_TRUE(sameBytes(expectedNew("second", saved.Vytvoreno), saved));
    auto records = in.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(sameBytes(first, records[0]));
}

TEST_F(Editor, SaveNewShowsTheInformationPage) {
    CgiResult r = save("savenew", newCampaign("shown"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<h2>shown</h2>\n"));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"kampan\" value=\"shown\">\n"));
}

TEST_F(Editor, NameIsSanitised) {
    Fields f = newCampaign("my campaign!");
    Kampan saved = saveNew(f);
    // The space and the '!' each become '_'.
    EXPECT_STREQ(saved.nazev, "my_campaign_");
}

TEST_F(Editor, NewRecordIsNeverClosedAndHasZeroCounters) {
    // A ticked Delete on a new campaign is ignored: the record is stored open.
    Fields f = newCampaign("fresh");
    set(f, "stav_vypnout", "on");
    Kampan saved = saveNew(f);
    EXPECT_TRUE(sameBytes(expectedNew("fresh", saved.Vytvoreno), saved));
}

struct TimeCase {
    const char* start;
    const char* druh;
    const char* ukoncit;
    // Seconds added to the creation time, or, when startAbsolute is set, the stored start itself,
    // for clamped cases.
    int64_t startOffset;   // from Vytvoreno, or absolute when absolute is set
    bool startAbsolute;
    // For kind 3 the form's end is a number of days after the start, here already in seconds;
    // otherwise it is stored as given.
    int64_t end;           // ukoncit: from start (kind 3, endFromStart) or as stored
    bool endFromStart;
};

TEST_F(Editor, TimesAreComputedIn64BitsAndClamped) {
    // E.g. "2" / kind 3 / "10" gives start = creation + 172800 and end = start + 864000. Day
    // counts too large for 32 bits clamp to 2147483647. "-100000" days clamps the start to 0, so
    // the end is 0 + 86400. A "-1" day end lies before the start.
    const TimeCase cases[] = {
        {"0", "1", "500", 0, false, 500, false},
        {"3", "1", "500", 3 * DAY, false, 500, false},
        {"-2", "2", "70", -2 * DAY, false, 70, false},
        {"2", "3", "10", 2 * DAY, false, 10 * DAY, true},
        {"0", "3", "-1", 0, false, -DAY, true},
        {"99999999999", "3", "10", 2147483647, true, 2147483647, false},
        {"1000000", "1", "5", 2147483647, true, 5, false},
        {"-100000", "3", "1", 0, true, DAY, false},
        {"1", "3", "9999999999999999999999", DAY, false, 2147483647, false},
    };
    int n = 0;
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.druh + " / " + c.ukoncit);
        Fields f = newCampaign("t" + std::to_string(n++));
        set(f, "start", c.start);
        set(f, "druh", c.druh);
        set(f, "ukoncit", c.ukoncit);
        Kampan k = saveNew(f);
        int64_t start = c.startAbsolute ? c.startOffset : k.Vytvoreno + c.startOffset;
        EXPECT_EQ(k.start, start);
        int64_t end = c.endFromStart ? k.start + c.end : c.end;
        // ukoncit is unsigned, so the expected end is compared as 32 bits.
        EXPECT_EQ(k.ukoncit, static_cast<uint32_t>(end));
    }
}

TEST_F(Editor, SaveEditLaysTheFormOverTheRecordAsTheFileHoldsItAtSaveTime) {
    Kampan stored = makeKampan("camp", "z1");
    stored.Vytvoreno = 1600000000;
    stored.start = stored.Vytvoreno;
    stored.CelkemZobr = 1000;
    stored.CelkemKlik = 10;
    stored.DnesZobr = 5;
    stored.PosledniZobr = 1650000000;
    // A reserved byte and a padding byte that the form never shows; the save must keep both.
    stored.Rezerva[0] = 0xAB;
    stored.padding[1] = 7;
    in.writeRecords({makeKampan("a"), stored, makeKampan("b")});

    CgiResult form = in.asAdmin("tvFrEditKam", {{"kampan", "camp"}}, "editace");
    ASSERT_EQ(form.status, 0);
    Fields sent = submitForm1(form.out);

    // Clicks and displays counted while the form was open.
    auto records = in.records();
    records[1].CelkemKlik = 12;
    records[1].CelkemZobr = 1003;
    records[1].DnesZobr = 8;
    records[1].PosledniZobr = 1650000100;
    in.writeRecords(records);

    set(sent, "nazev", "renamed");
    set(sent, "MaxDen", "77");
    set(sent, "stav_vypnout", "on");
    set(sent, "SSIAlt", "new alt");
    int32_t before = now32();
    CgiResult r = in.admin(sent);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<h2>renamed</h2>"));

    // Empty group and area come back as the form's "none", a single space.
    Kampan expected = records[1];
    setField(expected.nazev, "renamed");
    setField(expected.skupina, " ");
    setField(expected.oblast, " ");
    expected.MaxDen = 77;
    expected.stav_vypnout = 1;
    // The whole old text is cleared first: the saved field is expected to carry zeros after the
    // new, shorter text.
    std::memset(expected.SSIAlt, 0, sizeof expected.SSIAlt);
    setField(expected.SSIAlt, "new alt");
    auto after = in.records();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_GE(after[1].Zmena, before);
    expected.Zmena = after[1].Zmena;
    EXPECT_TRUE(sameBytes(expected, after[1]));
    // Neighbouring records keep every byte.
    EXPECT_TRUE(sameBytes(records[0], after[0]));
    EXPECT_TRUE(sameBytes(records[2], after[2]));

    // Closed before its limit: the list shows "D!".
    CgiResult list = in.asAdmin("tvFrSeznam");
    EXPECT_TRUE(list.has("<td bgcolor=\"Red\"><font color=\"Black\"><b>D!</b>")) << list.out;
}

TEST_F(Editor, ValuesSurviveRoundTripsThroughTheForm) {
    Kampan k = makeKampan("tricky", "z2");
    k.Vytvoreno = 1600000000;
    k.start = k.Vytvoreno + 2 * DAY;
    k.druh = 3;
    k.ukoncit = static_cast<uint32_t>(k.start + 10 * DAY);
    k.Zmena = 1600000001;
    // Quotes, ampersands, entities written as text, tags, a "</textarea>" inside a textarea, a
    // leading line feed and empty lines all have to come back unchanged.
    setField(k.SSIAlt, "say \"hi\" & <b>bye</b>");
    setField(k.SSIText, "a&b \"q\"");
    setField(k.UrlSite, "http://e.com/?a=1&b=\"<2>\"");
    setField(k.UrlBanners, "\nfirst.gif?x=1&y=2\n\n\"second\".gif\n");
    setField(k.poznamka, "line \"1\"\n<tag> & &amp; </textarea>");
    setField(k.SSIPredT, "<font color=\"red\">&nbsp;");
    setField(k.SSIZaT, "</font>&copy;");
    setField(k.SSIRawMode, "<a href=\"x\">raw</a>");
    setField(k.email, "\"Ads\" <ads@e.com>");
    setField(k.skupina, "g2");
    setField(k.oblast, "r1");
    // The largest unsigned value and a negative width; both must survive being shown and read
    // back.
    k.MaxDen = 4294967295u;
    k.SSISirka = -5;
    in.writeRecords({k});
    const Kampan original = in.records()[0];

    // The second round opens the record the first round saved, so anything lost or escaped twice
    // would show here.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CgiResult form = in.asAdmin("tvFrEditKam", {{"kampan", "tricky"}}, "editace");
        ASSERT_EQ(form.status, 0);
        CgiResult r = in.admin(submitForm1(form.out));
        ASSERT_EQ(r.status, 0) << r.out;
        Kampan now = in.records()[0];
        Kampan expected = original;
        // Only the change time may differ from the original.
        expected.Zmena = now.Zmena;
        EXPECT_TRUE(sameBytes(expected, now));
    }
}

TEST_F(Editor, NewZoneIsRegisteredAndGivenToTheCampaign) {
    Fields f = newCampaign("zoned");
    set(f, "zona", "z1");
    set(f, "zona_new_check", "on");
    set(f, "zona_new_nazev", "new zone");
    set(f, "zona_new_pass", "secret");
    const std::string zones = in.readFile(in.dataFile("zony.dat"));
    Kampan k = saveNew(f);
    // "new zone" is sanitised the same way as campaign names, and this zone, not the selected z1,
    // goes to the campaign.
    EXPECT_STREQ(k.zona, "new_zone");
    // The new zone goes at the end of the zone file; the lines already there are unchanged.
    EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {"secret"}), zones + "new_zone\t" + zakodHeslo2("secret") + "\n");
    // The new owner logs in and sees the campaign.
    CgiResult list = asZone(in, "new_zone", "secret", "tvFrSeznam");
    EXPECT_TRUE(list.has("value=\"zoned\" name=\"NazevKampane\"")) << list.out;
}

TEST_F(Editor, NewZoneMayBePartOfAListedName) {
    Fields f = newCampaign("zoned");
    set(f, "zona_new_check", "on");
    set(f, "zona_new_nazev", "z");
    set(f, "zona_new_pass", "secret");
    const std::string zones = in.readFile(in.dataFile("zony.dat"));
    // "z" is a prefix of the listed z1, yet it is not counted as a duplicate: zone names are
    // compared whole.
    ASSERT_NE(zones.find("z1\t"), std::string::npos);
    Kampan k = saveNew(f);
    EXPECT_STREQ(k.zona, "z");
    EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {"secret"}), zones + "z\t" + zakodHeslo2("secret") + "\n");
}

// --- Checks -------------------------------------------------------------------

struct CheckCase {
    const char* what;
    const char* special;
    Fields changes;
    // When set, no fields are sent at all, not even empty ones.
    bool nothingSent;
    std::string errors;
};

TEST_F(Editor, RefusedSavesShowTheMessagesInOrderAndWriteNothing) {
    Kampan closed = makeKampan("taken");
    closed.stav_vypnout = 1;
    in.writeRecords({closed, makeKampan("mine"), makeKampan("my_name")});
    const Fields editMine = {{"OldNazevKampan", "mine"}, {"nazev", "mine"}};
    // The messages come in a fixed order, as "everything at once" shows. A closed record still
    // holds its name. "my name" is sanitised to the taken "my_name" before counting. An edit
    // renamed onto another campaign's name counts that one. A non-numeric end reads as 0.
    const CheckCase cases[] = {
        {"empty form", "savenew",
         {{"UrlSite", ""}, {"UrlBanners", ""}, {"nazev", ""}, {"ukoncit", ""}},
         false,
         " Name must be inserted <br> URL must be inserted<br> URL of the banner must be inserted <br> Time of the end must be inserted<br>"},
        {"form without any field", "savenew", {}, true,
         " Name must be inserted <br> URL must be inserted<br> URL of the banner must be inserted <br> Time of the end must be inserted<br>"},
        {"name of a closed record", "savenew", {{"nazev", "taken"}}, false,
         " Number of equally named campaigns: 1<br>"},
        {"name sanitised into a taken one", "savenew", {{"nazev", "my name"}}, false,
         " Number of equally named campaigns: 1<br>"},
        {"edit renamed onto a taken name", "saveedit", {{"OldNazevKampan", "mine"}, {"nazev", "taken"}}, false,
         " Number of equally named campaigns: 1<br>"},
        {"new zone without password", "savenew", {{"zona_new_check", "on"}, {"zona_new_nazev", "fresh"}}, false,
         " Password was not inserted<br>"},
        {"new zone already listed", "savenew",
         {{"zona_new_check", "on"}, {"zona_new_nazev", "z2"}, {"zona_new_pass", "p"}}, false,
         " Duplicate or not not inserted name of zone<br>"},
        {"everything at once", "savenew",
         {{"zona_new_check", "on"}, {"nazev", "mine"}, {"UrlSite", ""}}, false,
         " Number of equally named campaigns: 1<br> Duplicate or not not inserted name of zone<br> Password was not inserted<br> URL must be inserted<br>"},
        {"end of kind 3 is zero days", "savenew", {{"druh", "3"}, {"ukoncit", "0"}}, false,
         " Time of the end must be inserted<br>"},
        {"non-numeric end", "savenew", {{"ukoncit", "abc"}}, false, " Time of the end must be inserted<br>"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fields f = newCampaign("good");
        for (const auto& [name, value] : c.changes) set(f, name, value);
        if (c.nothingSent) f.clear();
        // Every file of the instance is compared before and after, so a refused save must write
        // nothing at all.
        const auto before = snapshot(in);
        CgiResult r = save(c.special, f);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("<TITLE>Errors correction</TITLE>"));
        EXPECT_TRUE(r.has("<tr><td><font color=\"Black\"> " + c.errors + " </font>")) << r.out;
        EXPECT_TRUE(sameFiles(before, snapshot(in)));
    }
}

// Saving the unchanged form of "mine" must not find "mine" itself as an equally named campaign.
TEST_F(Editor, EditUnderItsOwnNameDoesNotCountItself) {
    in.writeRecords({makeKampan("mine")});
    CgiResult form = in.asAdmin("tvFrEditKam", {{"kampan", "mine"}}, "editace");
    CgiResult r = in.admin(submitForm1(form.out));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("<TITLE>Campaign</TITLE>")) << r.out;
}

TEST_F(Editor, RefusedFormComesBackAsEntered) {
    in.writeRecords({makeKampan("taken"), makeKampan("mine")});
    Fields f = newCampaign("taken");
    set(f, "OldNazevKampan", "mine");
    set(f, "start", "4");
    set(f, "druh", "3");
    set(f, "ukoncit", "-3");
    set(f, "zona_new_check", "on");
    set(f, "zona_new_nazev", "brand new");
    set(f, "SSIAlt", "\"x\" & <y>");
    set(f, "stav_vypnout", "on");
    CgiResult r = save("saveedit", f);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.has(" onload=\"document.form1.nazev.focus();\""));
    Fields sent = submitForm1(r.out);
    // The zone name comes back sanitised, while the password is never shown again. Values that
    // caused errors, such as the taken name and the negative end, come back as entered.
    Fields want = {{"nazev", "taken"}, {"start", "4"}, {"druh", "3"}, {"ukoncit", "-3"},
                   {"zona_new_check", "on"}, {"zona_new_nazev", "brand_new"}, {"zona_new_pass", ""},
                   {"SSIAlt", "\"x\" & <y>"}, {"stav_vypnout", "on"}, {"OldNazevKampan", "mine"},
                   {"tvHideSpecial", "saveedit"}};
    for (const auto& field : want)
        EXPECT_NE(std::find(sent.begin(), sent.end(), field), sent.end()) << field.first << "=" << field.second;
    // The stored record of the old name supplies the day of creating.
    EXPECT_TRUE(r.has("The day of creating: " + tvDatum(in.records()[1].Vytvoreno, false)));
}

// --- Bad input ------------------------------------------------------------------

TEST_F(Editor, UnknownSubCommandIsFatal) {
    const auto before = dataSnapshot(in);
    // A sub-command the editor does not know ends the program with status 1, writes no data and
    // logs an ERROR line.
    CgiResult r = in.asAdmin("tvFrEditKam", {}, "delete");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Ve formulari tvFrEditKam byla zavol\xE1na nezn\xE1m\xE1 volba:\n")) << r.out;
    EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
    EXPECT_NE(in.readFile(in.dataFile("tervio.log")).find("ERROR"), std::string::npos);
}

TEST_F(Editor, MissingCampaignIsFatalAndWritesNothing) {
    in.writeRecords({makeKampan("here")});
    struct Case {
        const char* special;
        Fields fields;
    };
    Fields edit = newCampaign("ghost");
    set(edit, "OldNazevKampan", "ghost");
    set(edit, "zona_new_check", "on");
    set(edit, "zona_new_nazev", "zz");
    set(edit, "zona_new_pass", "p");
    const Case cases[] = {{"editace", {{"kampan", "ghost"}}},
                          {"copy", {{"kampanC", "ghost"}}},
                          {"editace", {{"kampan", "her"}}},
                          {"saveedit", edit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.special);
        const auto before = dataSnapshot(in);
        CgiResult r = save(c.special, c.fields);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: Nepodarilo se nalezt kampan:")) << r.out;
        EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
    }
}

TEST_F(Editor, OnlyTheAdministratorMayEditAndNothingIsWrittenOtherwise) {
    in.writeRecords({makeKampan("z1camp", "z1")});
    Fields edit = newCampaign("z1camp");
    set(edit, "OldNazevKampan", "z1camp");
    set(edit, "zona_new_check", "on");
    set(edit, "zona_new_nazev", "zz");
    set(edit, "zona_new_pass", "p");
    // The zone owner is refused for every sub-command, even an unknown one, and so is an
    // administrator request with the wrong credential "guess". Neither gets a form or changes any
    // data.
    const std::pair<const char*, Fields> requests[] = {
        {"savenew", newCampaign("other")}, {"saveedit", edit}, {"+", {}}, {"editace", {{"kampan", "z1camp"}}},
        {"unknown", {}}};
    for (const auto& [special, fields] : requests) {
        SCOPED_TRACE(special);
        const auto before = dataSnapshot(in);
        CgiResult owner = asZone(in, "z1", "zp", "tvFrEditKam", fields, special);
        CgiResult wrong = in.asAdmin("tvFrEditKam", fields, special, "guess");
        for (const CgiResult* r : {&owner, &wrong}) {
            EXPECT_EQ(r->status, 1);
            EXPECT_TRUE(r->has("Error: Unauthorized Access Into the System\n")) << r->out;
            EXPECT_FALSE(r->has("form1"));
        }
        EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
    }
}

TEST_F(Editor, NumbersAreReadAsAtoiDoes) {
    Fields f = newCampaign("nums");
    set(f, "MaxDen", "-1");
    set(f, "SSISirka", "12abc");
    set(f, "SSIVyska", "abc");
    set(f, "SSIBorder", "257");
    set(f, "vaha", "-1");
    set(f, "ukoncit", " +42");
    Kampan k = saveNew(f);
    // The values read as C's atoi reads them, then stored in their fields: "-1" in the unsigned
    // MaxDen becomes 4294967295, "12abc" gives 12, "abc" gives 0, " +42" gives 42. Border 257 is
    // stored as 1 and weight -1 as 255.
    EXPECT_EQ(k.MaxDen, 4294967295u);
    EXPECT_EQ(k.SSISirka, 12);
    EXPECT_EQ(k.SSIVyska, 0);
    EXPECT_EQ(k.SSIBorder, 1);
    EXPECT_EQ(k.vaha, 255);
    EXPECT_EQ(k.ukoncit, 42u);
    // Shown again as the numbers they are.
    CgiResult form = in.asAdmin("tvFrEditKam", {{"kampan", "nums"}}, "editace");
    Fields sent = submitForm1(form.out);
    // The edit form prints MaxDen back as the signed "-1".
    EXPECT_NE(std::find(sent.begin(), sent.end(), std::pair<std::string, std::string>{"MaxDen", "-1"}), sent.end());
}

TEST_F(Editor, OverLongFieldsKeepTheirNumberOfCharacters) {
    const std::string longText(3000, 'x');
    Fields f;
    for (const char* name : {"nazev", "email", "UrlSite", "UrlBanners", "SSIAlt", "SSIText", "SSIPredT", "SSIZaT",
                             "SSIRawMode", "poznamka", "zona", "skupina", "oblast"})
        f.push_back({name, longText});
    f.push_back({"ukoncit", "5"});
    f.push_back({"start", std::string(2000, '9')});
    Kampan k = saveNew(f);
    // Each over-long value is cut to exactly the listed number of characters.
    const std::pair<const char*, std::size_t> kept[] = {
        {k.nazev, 49},     {k.email, 126},  {k.UrlSite, 126},    {k.UrlBanners, 1023}, {k.SSIAlt, 126},
        {k.SSIText, 126},  {k.SSIPredT, 254}, {k.SSIZaT, 254},   {k.SSIRawMode, 1023}, {k.poznamka, 1023},
        {k.zona, 19},      {k.skupina, 19}, {k.oblast, 19}};
    for (const auto& [field, length] : kept) EXPECT_EQ(std::string(field), std::string(length, 'x'));
    // Two thousand nines as days clamp to the largest 32-bit time.
    EXPECT_EQ(k.start, 2147483647);

    // The new zone keeps 19 characters, its password 1023; a name read from
    // "kampan" keeps 49.
    Fields z = newCampaign("z");
    set(z, "zona_new_check", "on");
    set(z, "zona_new_nazev", std::string(30, 'q'));
    set(z, "zona_new_pass", longText);
    const std::string zones = in.readFile(in.dataFile("zony.dat"));
    Kampan zk = saveNew(z);
    EXPECT_EQ(std::string(zk.zona), std::string(19, 'q'));
    EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {std::string(1023, 'x')}),
              zones + std::string(19, 'q') + "\t" + zakodHeslo2(std::string(1023, 'x').c_str()) + "\n");
    // An over-long name in "kampan" is cut to 49 characters before the search, and then finds the
    // record saved with the long name.
    CgiResult form = in.asAdmin("tvFrEditKam", {{"kampan", longText}}, "editace");
    EXPECT_EQ(form.status, 0) << form.out;
    EXPECT_TRUE(form.has("name=\"OldNazevKampan\" value=\"" + std::string(49, 'x') + "\""));
}

TEST_F(Editor, MissingZoneListShowsTheMessageInstead) {
    std::filesystem::remove(in.dataFile("zony.dat"));
    // A directory where the list should be makes the open fail.
    std::filesystem::create_directory(in.dataFile("zony.dat"));  // exists, cannot be read as a list
    CgiResult r = in.asAdmin("tvFrEditKam", {}, "+");
    EXPECT_EQ(r.status, 0);
    // A missing zone list is not fatal for the form: the message takes the place of the zone
    // select.
    EXPECT_TRUE(r.has("<tr><td>Zone: </td><td align=\"right\">Unsuccessful attempt to open the file: ./data/zony.dat!\n</td></tr>"))
        << r.out;
    EXPECT_FALSE(r.has("name=\"zona\""));
}

TEST_F(Editor, MissingGroupOrAreaListIsFatal) {
    const std::pair<const char*, const char*> lists[] = {
        {"group.dat", "Error: Unsuccessful attempt to open the file containing groups: ./data/group.dat\n"},
        {"region.dat", "Error: Unsuccessful attempt to open the file:./data/region.dat\n"}};
    for (const auto& [file, message] : lists) {
        SCOPED_TRACE(file);
        // Each list is broken in an instance of its own, so the fixture's instance keeps its
        // files.
        Instance fresh;
        fresh.init();
        std::filesystem::remove(fresh.dataFile(file));
        std::filesystem::create_directory(fresh.dataFile(file));
        CgiResult r = fresh.asAdmin("tvFrEditKam", {}, "+");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has(message)) << r.out;
    }
}

TEST_F(Editor, FailedAppendIsFatalAndLeavesTheFileWhole) {
    in.writeRecords({makeKampan("a"), makeKampan("b")});
    const std::string before = in.readFile(in.dataFile("kampane.dat"));
    CgiResult r;
    {
        // While the limit is in force the campaign file may grow by only 100 bytes, which makes
        // the append fail. The limit ends with the block, before the file is read back.
        FileSizeLimit limit(before.size() + 100);
        r = save("savenew", newCampaign("c"));
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Nepodarilo se zapsat zaznam o kampani:c\n")) << r.out;
    // The failed append must leave the file exactly as before, with no partial record.
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), before);
}

TEST_F(Editor, FailedZoneAppendIsFatalBeforeTheRecord) {
    std::filesystem::remove(in.dataFile("zony.dat"));
    std::filesystem::create_directory(in.dataFile("zony.dat"));
    Fields f = newCampaign("c");
    set(f, "zona_new_check", "on");
    set(f, "zona_new_nazev", "zz");
    set(f, "zona_new_pass", "p");
    CgiResult r = save("savenew", f);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Unsuccessful attempt to open the file:./data/zony.dat\n")) << r.out;
    // The zone is appended first; its failure is fatal before any campaign record is written.
    EXPECT_TRUE(in.records().empty());
}

}  // namespace

// A campaign of the same name saved while this save waits for the campaign
// file: the name is counted again under the lock and the save is refused.
TEST_F(Editor, SameNameSavedMeanwhileIsRefused) {
    CgiResult r;
    std::thread saver;
    {
        // Holding the campaign file's lock makes the saving thread wait.
        FileLock other((in.data() / "kampane.lck").string());
        ASSERT_TRUE(other.locked());
        saver = std::thread([&] { r = save("savenew", newCampaign("twin")); });
        // Gives the thread time to count the name, find no twin yet and block on the lock. The
        // twin is then written, and the lock is released at the end of the block.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        in.writeRecords({makeKampan("twin")});  // the other writer's campaign
    }
    // `r` is written by the thread, so it is read only after the join.
    saver.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("<TITLE>Errors correction</TITLE>")) << r.out;
    EXPECT_TRUE(r.has(" Number of equally named campaigns: 1<br>"));
    // Only the other writer's record exists; the waiting save added nothing.
    EXPECT_EQ(in.records().size(), 1u);
}
