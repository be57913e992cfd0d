// What the pages say after an action, and the questions the browser asks
// before an action that cannot be undone: end to end through tervio.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// The red message box holding exactly this text.
std::string box(const std::string& text) { return "<font color=\"Black\"> " + text + " </font>"; }

// Counts matches that may overlap, because each search restarts one character after the previous
// match rather than after its end. For example, "aaa" holds "aa" twice.
int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++n;
    return n;
}

// A lock file left beside a list is no change of data.
std::map<std::string, std::string> withoutLocks(std::map<std::string, std::string> files) {
    // Keys ending in ".lck" are dropped from both snapshots. A refused action may still leave a
    // lock file behind, and sameFiles would otherwise count that as changed data.
    std::erase_if(files, [](const auto& f) { return f.first.ends_with(".lck"); });
    return files;
}

// These are the fields every tvFrConf save in these tests sends. The first-run test sends them
// too, with its hidden form fields added.
Fields confFields() {
    return {{"tvIniPathData", "./data/"}, {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniHlpHtml", "/help.html"}};
}

// These are the fields of a complete campaign form in zone z1, which Site creates. An empty name
// gives the refusal case "campaign without a name".
Fields campaignForm(const std::string& name) {
    return {{"nazev", name}, {"UrlSite", "http://x/"}, {"UrlBanners", "x.gif"}, {"ukoncit", "5"}, {"druh", "1"},
            {"vaha", "5"}, {"zona", "z1"}};
}

// OldNazevKampan names the record being edited. When it differs from the new name, the save is a
// rename, as with "a" to "a2".
Fields editForm(const std::string& old, const std::string& name) {
    Fields f = campaignForm(name);
    f.push_back({"OldNazevKampan", old});
    return f;
}

// An instance with the zones z1 (used by every campaign) and z3 (unused),
// the group g1, the domain r1 and the campaigns a (live), b (marked for
// deletion) and c (live).
struct Site {
    // init runs first and the data files are written afterwards. Each zone line is a name, a tab
    // and an encoded password. The password "zp" of z1 is the one asZone logs in with later.
    Site() {
        in.init();
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nz3\t" + zakodHeslo2("p3") + "\n");
        in.writeFile(in.dataFile("group.dat"), "g1\n");
        in.writeFile(in.dataFile("region.dat"), "r1\n");
        Kampan b = makeKampan("b", "z1");
        // b is the only record marked for deletion at the start. A pack of a fresh Site therefore
        // removes exactly one campaign.
        b.stav_vypnout = 1;
        in.writeRecords({makeKampan("a", "z1"), b, makeKampan("c", "z1")});
    }
    // Index 2 is c, from the order the constructor writes the records. With b and c both marked,
    // the next pack removes two.
    void markC() const {
        auto records = in.records();
        records[2].stav_vypnout = 1;
        in.writeRecords(records);
    }
    Instance in;
};

struct Case {
    const char* what;
    // The action gets the whole Site as well as its Instance, so a case can first change the data,
    // for example with markC.
    std::function<CgiResult(const Site&, const Instance&)> act;
    const char* title;   // the page that answers
    std::string notice;  // what it says under its title
};

// Every case below runs on its own fresh Site, so an earlier action never changes what a later one
// finds.
TEST(Feedback, EveryActionSaysWhatItDidOnTheNextPage) {
    const Case cases[] = {
        {"new campaign", [](auto&, auto& in) { return in.asAdmin("tvFrEditKam", campaignForm("spring_sale"), "savenew"); },
         "Campaign", "Campaign spring_sale created"},
        {"new campaign with a new zone",
         [](auto&, auto& in) {
             Fields f = campaignForm("n");
             // The three zona_new fields ask the save to create zone z2 along with the campaign.
             // The notice must then name both.
             f.insert(f.end(), {{"zona_new_check", "on"}, {"zona_new_nazev", "z2"}, {"zona_new_pass", "p"}});
             return in.asAdmin("tvFrEditKam", f, "savenew");
         },
         "Campaign", "Campaign n created; zone z2 added"},
        {"edited campaign", [](auto&, auto& in) { return in.asAdmin("tvFrEditKam", editForm("a", "a"), "saveedit"); },
         "Campaign", "Campaign a saved"},
        {"renamed campaign", [](auto&, auto& in) { return in.asAdmin("tvFrEditKam", editForm("a", "a2"), "saveedit"); },
         "Campaign", "Campaign a renamed to a2 and saved"},
        {"Delete ticked",
         [](auto&, auto& in) {
             Fields f = editForm("a", "a");
             // Ticking stav_vypnout on the live campaign a marks it. The case after this one saves
             // b unticked, which clears its mark.
             f.push_back({"stav_vypnout", "on"});
             return in.asAdmin("tvFrEditKam", f, "saveedit");
         },
         "Campaign", "Campaign a saved; marked for deletion (Remove Deleted Records removes it)"},
        {"Delete unticked", [](auto&, auto& in) { return in.asAdmin("tvFrEditKam", editForm("b", "b"), "saveedit"); },
         "Campaign", "Campaign b saved; no longer marked for deletion"},
        {"packing with backup",
         [](auto& t, auto& in) {
             // Marking c before packing gives two marked records, b and c.
             t.markC();
             return in.asAdmin("tvPackKampan", {{"backup_data", "on"}});
         },
         "List of Campaigns", "2 campaigns removed; backup written"},
        {"packing without backup", [](auto&, auto& in) { return in.asAdmin("tvPackKampan"); }, "List of Campaigns",
         "1 campaign removed"},
        {"packing with nothing marked",
         [](auto&, auto& in) {
             // The first pack removes b. That leaves nothing marked for the second pack, which
             // carries the backup flag.
             in.asAdmin("tvPackKampan");
             return in.asAdmin("tvPackKampan", {{"backup_data", "on"}});
         },
         "List of Campaigns", "No campaign is marked for deletion; nothing removed"},
        {"daily reset", [](auto&, auto& in) { return in.asAdmin("tvVynulovatDenni"); }, "List of Campaigns",
         "Daily counters reset"},
        {"configuration", [](auto&, auto& in) { return in.asAdmin("tvFrConf", confFields(), "save"); },
         "List of Campaigns", "Configuration saved"},
        {"configuration and administrator password",
         [](auto&, auto& in) {
             Fields f = confFields();
             // heslo_zmenit turns the password change on, and the two matching entries heslo1 and
             // heslo2 give the new password.
             f.insert(f.end(), {{"heslo_zmenit", "on"}, {"heslo1", "new"}, {"heslo2", "new"}});
             return in.asAdmin("tvFrConf", f, "save");
         },
         "List of Campaigns", "Configuration saved; administrator password changed"},
        {"group added", [](auto&, auto& in) { return in.asAdmin("tvFrSkupiny", {{"name_group", "g2"}}, "savenew"); },
         "List Of Groups of Campaigns", "Group g2 added"},
        {"group deleted", [](auto&, auto& in) { return in.asAdmin("tvFrSkupiny", {{"vymaz_skup", "g1"}}, "delete"); },
         "List Of Groups of Campaigns", "Group g1 deleted"},
        {"group renamed",
         [](auto&, auto& in) {
             // The rename names the existing group in rename_skup and the new name in name_new.
             return in.asAdmin("tvFrSkupiny", {{"rename_skup", "g1"}, {"name_new", "g3"}}, "rename");
         },
         "List Of Groups of Campaigns", "Group g1 renamed to g3"},
        {"domain added", [](auto&, auto& in) { return in.asAdmin("tvFrOblasti", {{"name_group", "r2"}}, "savenew"); },
         "List of Domains of Campaigns", "Domain r2 added"},
        {"domain deleted", [](auto&, auto& in) { return in.asAdmin("tvFrOblasti", {{"vymaz_skup", "r1"}}, "delete"); },
         "List of Domains of Campaigns", "Domain r1 deleted"},
        {"domain renamed",
         [](auto&, auto& in) {
             return in.asAdmin("tvFrOblasti", {{"rename_skup", "r1"}, {"name_new", "r3"}}, "rename");
         },
         "List of Domains of Campaigns", "Domain r1 renamed to r3"},
        {"zone added",
         [](auto&, auto& in) {
             // With "*New Zone*" in edit_zonu, the save adds z4. Naming an existing zone, as in
             // the cases below, renames it or changes its password.
             return in.asAdmin("tvFrZony", {{"edit_zonu", "*New Zone*"}, {"name_new", "z4"}, {"heslo", "p"}}, "editace");
         },
         "List of Zones", "Zone z4 added"},
        {"zone deleted", [](auto&, auto& in) { return in.asAdmin("tvFrZony", {{"vymaz_zonu", "z3"}}, "delete"); },
         "List of Zones", "Zone z3 deleted"},
        {"zone renamed",
         [](auto&, auto& in) { return in.asAdmin("tvFrZony", {{"edit_zonu", "z3"}, {"name_new", "z5"}}, "editace"); },
         "List of Zones", "Zone z3 renamed to z5"},
        {"zone password changed",
         [](auto&, auto& in) { return in.asAdmin("tvFrZony", {{"edit_zonu", "z3"}, {"heslo", "q"}}, "editace"); },
         "List of Zones", "Zone z3: password changed"},
        {"zone renamed and password changed",
         [](auto&, auto& in) {
             return in.asAdmin("tvFrZony", {{"edit_zonu", "z3"}, {"name_new", "z5"}, {"heslo", "q"}}, "editace");
         },
         "List of Zones", "Zone z3 renamed to z5; password changed"},
        {"zone owner's own password",
         [](auto&, auto& in) {
             // The zone owner logs in as z1 with "zp", the password Site wrote. The old password
             // given here matches it.
             return asZone(in, "z1", "zp", "tvFrZonePassword",
                           {{"heslo_old", "zp"}, {"heslo1", "n"}, {"heslo2", "n"}}, "save");
         },
         "Zone Password", "Password of the zone z1 changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Site is built for each case, so its data starts as the constructor wrote it.
        Site fresh;
        CgiResult r = c.act(fresh, fresh.in);
        ASSERT_EQ(r.status, 0) << r.out;
        // One answer: one header block, one page, the notice once, right
        // under the title.
        EXPECT_EQ(countOf(r.out, "Content-type:"), 1);
        EXPECT_EQ(countOf(r.out, "<HTML>"), 1);
        // There must be exactly one red table, so only one notice box is drawn.
        EXPECT_EQ(countOf(r.out, "bgcolor=\"#FF0000\""), 1) << r.out;
        // The title must be directly followed by a newline, and the notice must come after it.
        // This pins the notice to the space right under the heading.
        const std::size_t title = r.out.find(std::string("<h1>") + c.title + "</h1>\n");
        const std::size_t notice = r.out.find(box(c.notice));
        ASSERT_NE(title, std::string::npos) << r.out;
        ASSERT_NE(notice, std::string::npos) << r.out;
        EXPECT_LT(title, notice);
        // The page's own forms follow (the forms under the title are of class tvOwn).
        EXPECT_LT(notice, r.out.find("<form action=")) << r.out;
    }
}

TEST(Feedback, TheFirstRunSaveSaysSoOnTheLoginPage) {
    // admin is called here with the hidden form fields and the instance's setup code, instead of
    // through asAdmin.
    Instance fresh(false);
    Fields f = confFields();
    f.insert(f.end(), {{"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"}, {"setup_code", fresh.setupCode()}});
    CgiResult r = fresh.admin(f);
    EXPECT_EQ(r.status, 0) << r.out;
    // The notice box must sit inside the first cell of the red table that directly follows the
    // login page's title.
    EXPECT_TRUE(r.has("<h1>Tervio Access Into Zone</h1>\n<table align=\"center\" bgcolor=\"#FF0000\" "
                      "cellspacing=\"2\" cellpadding=\"2\" border=\"1\">\n<tr><td>" +
                      box("Configuration saved")))
        << r.out;
}

TEST(Feedback, NamesInNoticesAreEscaped) {
    Site site;
    const Instance& in = site.in;
    // A rename takes the new name as typed, so both names can hold markup.
    in.writeFile(in.dataFile("group.dat"), "<i>\n");
    // The group file was rewritten to hold "<i>", so the rename finds that group. The new name
    // carries all four characters that need escaping.
    CgiResult r = in.asAdmin("tvFrSkupiny", {{"rename_skup", "<i>"}, {"name_new", "<b>\"x\"&"}}, "rename");
    EXPECT_TRUE(r.has(box("Group &lt;i&gt; renamed to &lt;b&gt;&quot;x&quot;&amp;"))) << r.out;
    // The raw forms must appear nowhere on the page. A check of the box alone could pass while an
    // unescaped copy was printed elsewhere.
    EXPECT_FALSE(r.has("<b>\"x\""));
    EXPECT_FALSE(r.has("<i>"));
    // A zone line written by hand may hold anything.
    in.writeFile(in.dataFile("zony.dat"), "<i>\t1\n");
    r = in.asAdmin("tvFrZony", {{"vymaz_zonu", "<i>"}}, "delete");
    EXPECT_TRUE(r.has(box("Zone &lt;i&gt; deleted"))) << r.out;
    EXPECT_FALSE(r.has("<i>"));
}

// Refusals and failures say what they always said and nothing of success.
TEST(Feedback, RefusedActionsSayNothingDone) {
    struct Refusal {
        const char* what;
        std::function<CgiResult(const Instance&)> act;
        int status;
        std::string shown;
        // This is false where the action changes data itself before it is refused, as the
        // group-in-use and unwritable-file cases do.
        bool unchanged;  // the data files as they were
    } cases[] = {
        {"campaign without a name",
         [](auto& in) { return in.asAdmin("tvFrEditKam", campaignForm(""), "savenew"); }, 0,
         box(" Name must be inserted <br>"), true},
        {"group in use", [](auto& in) {
             auto records = in.records();
             // Giving campaign a the group g1 is a data change made by the test itself, so the
             // case does not expect the files unchanged.
             setField(records[0].skupina, "g1");
             in.writeRecords(records);
             return in.asAdmin("tvFrSkupiny", {{"vymaz_skup", "g1"}}, "delete");
         },
         0, box("Group cannot be deleted, it's being used (x): 1"), false},
        {"group not in the list", [](auto& in) { return in.asAdmin("tvFrSkupiny", {{"vymaz_skup", "g9"}}, "delete"); },
         0, box("Group was not found: g9"), true},
        {"zone in use", [](auto& in) { return in.asAdmin("tvFrZony", {{"vymaz_zonu", "z1"}}, "delete"); }, 0,
         box("Zone cannot be deleted, it's being used (x): 3"), true},
        {"zone not in the list", [](auto& in) { return in.asAdmin("tvFrZony", {{"vymaz_zonu", "z9"}}, "delete"); }, 0,
         box("Zone was not found: z9"), true},
        {"wrong old zone password",
         [](auto& in) {
             return asZone(in, "z1", "zp", "tvFrZonePassword", {{"heslo_old", "no"}, {"heslo1", "n"}, {"heslo2", "n"}},
                           "save");
         },
         0, box("Inserted password is incorrect"), true},
        {"packing of an unwritable campaign file",
         [](auto& in) {
             // A directory under the campaign file's name makes packing fail with status 1.
             // Removing the file already changes the data, so the case skips the unchanged check.
             std::filesystem::remove(in.dataFile("kampane.dat"));
             std::filesystem::create_directory(in.dataFile("kampane.dat"));
             return in.asAdmin("tvPackKampan");
         },
         1, "Error: ", false},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Site fresh;
        // The snapshot is taken before the action runs, so any change the action's own setup makes
        // shows up in the comparison.
        const auto before = withoutLocks(dataSnapshot(fresh.in));
        CgiResult r = c.act(fresh.in);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(r.has(c.shown)) << r.out;
        // Every success notice ends in its verb followed by " </font>", the end of box. A refusal
        // must end none that way.
        for (const char* done : {"created", "saved", "added", "deleted", "renamed", "removed", "changed", "reset"})
            EXPECT_FALSE(r.has(std::string(" ") + done + " </font>")) << done;
        if (c.unchanged) {
            EXPECT_TRUE(sameFiles(before, withoutLocks(dataSnapshot(fresh.in))));
        }
    }
}

// The exact opening tag of each form that asks first: the question rides in
// onsubmit; the form is otherwise the one it always was.
TEST(Feedback, IrreversibleFormsAskFirst) {
    Site site;
    const Instance& in = site.in;
    // Each expected tag below begins with this text, followed by the attributes that matter.
    const std::string action = "<form action=\"/cgi-bin/tervio\" method=\"POST\"";
    struct Asks {
        const char* page;
        std::function<CgiResult(const Instance&)> open;
        std::string tag;
    } cases[] = {
        {"daily reset", [](auto& in) { return in.asAdmin("tvFrConf"); },
         "<p>" + action +
             " onsubmit=\"return window.confirm('Set today\\x27s displays of every campaign to 0?')\">\n"
             "<input type=\"Submit\" value=\"Null Daily Display\">\n"},
        {"packing", [](auto& in) { return in.asAdmin("tvFrConf"); },
         "<p>" + action +
             " onsubmit=\"return window.confirm('Remove every campaign marked &quot;Delete&quot; for good?')\">\n"
             "<input type=\"Submit\" value=\"Remove Deleted Records\">\n"},
        {"group delete", [](auto& in) { return in.asAdmin("tvFrSkupiny"); },
         action + " onsubmit=\"return window.confirm('Delete the group ' + this.vymaz_skup.value + '?')\">\n"
                  "<p><select name=\"vymaz_skup\">\n"},
        {"domain delete", [](auto& in) { return in.asAdmin("tvFrOblasti"); },
         action + " onsubmit=\"return window.confirm('Delete the domain ' + this.vymaz_skup.value + '?')\">\n"
                  "<p><select name=\"vymaz_skup\">\n"},
        {"zone delete", [](auto& in) { return in.asAdmin("tvFrZony"); },
         action + " onsubmit=\"return window.confirm('Delete the zone ' + this.vymaz_zonu.value + '?')\">\n"
                  "<p><select name=\"vymaz_zonu\">\n"},
        {"Delete in the editor", [](auto& in) { return in.asAdmin("tvFrEditKam", {{"kampan", "a"}}, "editace"); },
         action + " onsubmit=\"return !this.stav_vypnout.checked || this.stav_vypnout.defaultChecked"
                  " || window.confirm('Mark the campaign ' + this.nazev.value + ' for deletion?')\" name=\"form1\">\n"},
    };
    for (const Asks& c : cases) {
        SCOPED_TRACE(c.page);
        CgiResult r = c.open(in);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.has(c.tag)) << r.out;
        // Nothing else on the page asks (the configuration page holds both maintenance forms).
        EXPECT_EQ(countOf(r.out, "onsubmit="), r.has("Null Daily Display") ? 2 : 1);
    }
    // A new campaign has no Delete box and nothing to ask.
    CgiResult r = in.asAdmin("tvFrEditKam", {}, "+");
    // The "+" action opens an empty editor. Its form tag ends straight after the name attribute,
    // with no onsubmit.
    EXPECT_TRUE(r.has(action + " name=\"form1\">\n")) << r.out;
    EXPECT_FALSE(r.has("onsubmit="));
}

}  // namespace
