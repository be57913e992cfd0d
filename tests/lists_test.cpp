// The classification pages: groups and areas (one table of cases run on both
// pages) and zones, end to end through the built tervio.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "common/services.h"
#include "common/stdio_file.h"
#include "tests/events.h"
#include "tests/harness.h"
#include "tests/notice.h"

using namespace tvtest;

namespace {

using Snapshot = std::map<std::string, std::string>;

// Every data file with its bytes; the event log and the lock files only
// when `all` (a refused login must not even create a lock file).
Snapshot snapshot(const Instance& in, bool all = false) {
    Snapshot s;
    // Keys are file names in the data directory. A subdirectory maps to "<dir>", so a list
    // replaced by a directory still compares equal to itself.
    for (const auto& e : fs::directory_iterator(in.data())) {
        std::string name = e.path().filename().string();
        // The event log and the record of failed logins change on a refusal.
        if (!all && (name == "tervio.log" || name == "logins.dat" || name.ends_with(".lck"))) continue;
        s[name] = e.is_regular_file() ? in.readFile(e.path()) : "<dir>";
    }
    return s;
}

// The red message box holding exactly this text.
std::string box(const std::string& text) { return "<font color=\"Black\"> " + text + " </font>"; }
// Any black font text means some message box was shown.
bool hasBox(const CgiResult& r) { return r.has("<font color=\"Black\">"); }

// Prefix of the open error that the delete action reports, used instead of the page's own open
// message.
const std::string OPEN_FILE = "Unsuccessful attempt to open the file:";

// The same digest the zone list stores for a password, so tests can build expected zone lines.
std::string digest(const std::string& password) { return zakodHeslo2(password.c_str()); }

using Field = char (Kampan::*)[KAMPAN_ZONA];

// Campaign "c<i>" with the field set to values[i]; the second one is marked
// for deletion, which still counts as a use.
std::vector<Kampan> campaigns(Field field, const std::vector<std::string>& values) {
    std::vector<Kampan> out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        Kampan k = makeKampan("c" + std::to_string(i));
        setField(k.*field, values[i].c_str());
        // Only the record at index 1 gets stav_vypnout 1; all others get 0.
        k.stav_vypnout = i == 1;
        out.push_back(k);
    }
    return out;
}

std::vector<std::string> fieldValues(const Instance& in, Field field) {
    std::vector<std::string> out;
    // Each copy stops at the field's first NUL, so padding after the name is ignored.
    for (Kampan& k : in.records()) out.emplace_back(k.*field);
    return out;
}

bool logsIn(const Instance& in, const std::string& zone, const std::string& password) {
    // The login form is posted with an empty tvHideForm. Success means status 0, the campaign list
    // title, and a hidden user field naming the zone. A wrong password makes this return false.
    CgiResult r = in.admin({{"heslo", password}, {"login_zona", zone}, {"tvHideForm", ""}});
    return r.status == 0 && r.has("<TITLE>List of Campaigns</TITLE>") &&
           r.has("name=\"tvHideUser\" value=\"" + zone + "\"");
}

// A request as the zone owner "z1" (password "zpass"), who is logged in validly.
CgiResult asZoneOwner(const Instance& in, const std::string& form, Fields fields, const std::string& special) {
    // The fields are taken by value, so appending the session fields leaves the caller's list as
    // it was.
    fields.push_back({"tvHideForm", form});
    fields.push_back({"tvHideUser", "z1"});
    fields.push_back({"tvHidePass", in.token("z1", "zpass")});
    fields.push_back({"tvHideSpecial", special});
    return in.admin(fields);
}

// One refused request: the tvHideSpecial action value and the form fields sent with it.
struct Attempt {
    const char* special;
    Fields fields;
};

// Each attempt by the zone owner gets the error page and one log entry, and
// changes no other file, not even a lock file.
void expectZoneOwnerRefused(const Instance& in, const std::string& form, const std::string& title,
                            const std::vector<Attempt>& attempts) {
    // The credentials are checked first, so a refusal below comes from the page's owner rule and
    // not from a bad login.
    ASSERT_TRUE(logsIn(in, "z1", "zpass"));
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.special);
        // The snapshot includes the log and lock files, so a lock file created by a refused
        // request would fail the comparison.
        Snapshot before = snapshot(in, true);
        CgiResult r = asZoneOwner(in, form, a.fields, a.special);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n"));
        EXPECT_FALSE(r.has(title));
        Snapshot after = snapshot(in, true);
        std::string log = after["tervio.log"];
        // The refusal must add exactly one ERROR event to the log.
        EXPECT_EQ(countedEvents(log, "ERROR"), countedEvents(before["tervio.log"], "ERROR") + 1) << log;
        EXPECT_NE(log.find("ERROR\tUnauthorized Access Into the System"), std::string::npos);
        // The log is expected to differ, so it is dropped before comparing every other file.
        before.erase("tervio.log");
        after.erase("tervio.log");
        EXPECT_EQ(after, before);
    }
}

// Runs a request with a small file size limit, so that writing a large
// list fails part way.
CgiResult withSmallFileLimit(const std::function<CgiResult()>& request) {
    // The old limits are read first so they can be restored once the request returns.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Sets a 32 KiB soft limit. The group test list of 8000 "entryN" lines is 70+720+8100+70000 =
    // 78890 bytes, well past it.
    small.rlim_cur = 32 * 1024;
    // SIGXFSZ is ignored so a write past the limit fails with an error instead of killing the
    // process. Ignored signals and resource limits are inherited by processes the request starts.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    CgiResult r = request();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    return r;
}

// The options a select shows for a list: the text before the first tab.
std::string optionsOf(const std::string& list) {
    // Turns each line into an option holding the text before its first tab. For example,
    // "A\tx\nB\n" gives "<option>A</option>\n<option>B</option>\n", and an empty list gives no
    // options.
    std::string options;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        std::string line = list.substr(at, end - at);
        options += "<option>" + line.substr(0, line.find('\t')) + "</option>\n";
        at = end + 1;
    }
    return options;
}

// --- Groups and areas ---------------------------------------------------

struct ClassPage {
    // Per-page constants let one table of cases run on both the group and the area page: form,
    // list file, title, classified record field, messages and button labels.
    const char* form;
    const char* file;
    const char* title;
    Field field;
    std::size_t offset;  // of the field in the record
    const char* emptyMsg;
    const char* duplicateMsg;
    const char* inUseMsg;
    const char* notFoundMsg;
    const char* lineEndMsg;
    const char* openMsg;
    const char* createMsg;
    // Submit labels for create, delete and rename, in that order.
    const char* buttons[3];
};

const ClassPage GROUP_PAGE = {
    "tvFrSkupiny", "group.dat", "List Of Groups of Campaigns", &Kampan::skupina, offsetof(Kampan, skupina),
    "Name of group must be inserted", "Name of group must be unique. Number of matches found:",
    "Group cannot be deleted, it's being used (x):", "Group was not found:", "Name cannot contain a line end",
    "Unsuccessful attempt to open the file containing groups: ",
    "Unsuccessful attempt to create files containing groups",
    {"Create New Group", "Delete Group", "Rename Group"},
};

const ClassPage AREA_PAGE = {
    "tvFrOblasti", "region.dat", "List of Domains of Campaigns", &Kampan::oblast, offsetof(Kampan, oblast),
    "Name must be inserted", "Name must be unique, number of matches found:",
    "Domain cannot be deleted, it's been used (x):", "Domain was not found:", "Name cannot contain a line end",
    "Unsuccessful attempt to open the file:", "Unsuccessful attempt to create a file",
    {"Create New Domain", "Delete Domain", "Rename Domain"},
};

struct ClassCase {
    const char* what;
    std::string list;                 // the list before
    std::vector<std::string> values;  // the field of each campaign record before
    std::string special;
    Fields fields;
    // A pointer to a ClassPage member, so the same case expects each page's own wording.
    const char* ClassPage::*message;  // expected box: the page's text + tail; null: no box
    std::string tail;
    bool refused;                     // then every data file keeps its bytes
    std::string listAfter;
    std::vector<std::string> valuesAfter;
};

// Nineteen letters. A create case sends 26 letters and expects only these 19 to be kept.
const std::string NAME19 = "abcdefghijklmnopqrs";

// Worked cases: "Sport & Fun" becomes "Sport___Fun". Deleting "A" used by A, A (closed), B, A
// counts 3. "A\nB\nA" without a final line end becomes "B\n". Renaming A leaves "AA" alone.
const std::vector<ClassCase> CLASS_CASES = {
    {"create sanitises", "A\n", {"A"}, "savenew", {{"name_group", "Sport & Fun"}},
     nullptr, "", false, "A\nSport___Fun\n", {"A"}},
    {"create keeps 19 characters", "", {}, "savenew", {{"name_group", NAME19 + "tuvwxyz"}},
     nullptr, "", false, NAME19 + "\n", {}},
    {"create after a last line without line end", "A", {}, "savenew", {{"name_group", "B"}},
     nullptr, "", false, "A\nB\n", {}},
    {"create empty", "A\n", {}, "savenew", {{"name_group", ""}},
     &ClassPage::emptyMsg, "", true, "", {}},
    {"create existing", "A\nB\n", {}, "savenew", {{"name_group", "B"}},
     &ClassPage::duplicateMsg, " 1", true, "", {}},
    {"create existing 19 characters", "A\n" + NAME19 + "\n", {}, "savenew", {{"name_group", NAME19}},
     &ClassPage::duplicateMsg, " 1", true, "", {}},
    {"delete used, closed ones included", "A\nB\n", {"A", "A", "B", "A"}, "delete", {{"vymaz_skup", "A"}},
     &ClassPage::inUseMsg, " 3", true, "", {}},
    {"delete unused drops every line of it", "A\nB\nA", {"B", " "}, "delete", {{"vymaz_skup", "A"}},
     nullptr, "", false, "B\n", {"B", " "}},
    {"rename in list and records", "X\nA\nY", {"A", "A", "X", "AA"}, "rename",
     {{"rename_skup", "A"}, {"name_new", "B"}}, nullptr, "", false, "X\nB\nY\n", {"B", "B", "X", "AA"}},
    {"rename to empty", "X\nA\n", {"A", "X"}, "rename", {{"rename_skup", "A"}, {"name_new", ""}},
     nullptr, "", false, "X\n\n", {"", "X"}},
    {"rename to an existing name", "X\nA\n", {"A", "X"}, "rename", {{"rename_skup", "A"}, {"name_new", "X"}},
     &ClassPage::duplicateMsg, " 1", true, "", {}},
    {"rename to a name that only contains an existing one", "XY\nA\n", {"A"}, "rename",
     {{"rename_skup", "A"}, {"name_new", "X"}}, nullptr, "", false, "XY\nX\n", {"X"}},
    {"rename to its own name", "X\nA\n", {"A"}, "rename", {{"rename_skup", "A"}, {"name_new", "A"}},
     nullptr, "", false, "X\nA\n", {"A"}},
    {"rename of nothing chosen", "", {"", "A"}, "rename", {{"name_new", "B"}},
     &ClassPage::notFoundMsg, " ", true, "", {}},
    {"rename with a line end", "A\n", {"A"}, "rename", {{"rename_skup", "A"}, {"name_new", "B\nC"}},
     &ClassPage::lineEndMsg, "", true, "", {}},
};

class ClassListPage : public ::testing::TestWithParam<const ClassPage*> {};

// Each case gets a fresh Instance, so no case sees another's files.
TEST_P(ClassListPage, EveryAction) {
    const ClassPage& p = *GetParam();
    for (const ClassCase& c : CLASS_CASES) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.init();
        in.writeFile(in.dataFile(p.file), c.list);
        in.writeRecords(campaigns(p.field, c.values));
        // Taken without the log, logins and lock files, which may change even when a request is
        // refused.
        Snapshot before = snapshot(in);

        // Every case, refused or not, must still render the page with status 0.
        CgiResult r = in.asAdmin(p.form, c.fields, c.special);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.has(std::string("<TITLE>") + p.title + "</TITLE>"));
        EXPECT_TRUE(r.has("onload=\"document.form1.name_group.focus();\""));
        if (c.message) {
            std::string text = std::string(p.*c.message) + c.tail;
            // Creating appends the duplicate count to an empty-name message.
            if (c.message == &ClassPage::duplicateMsg && c.special == "savenew") text = "<br>" + text;
            EXPECT_TRUE(r.has(box(text))) << r.out;
        } else {
            EXPECT_TRUE(onlyDoneNotice(r)) << r.out;  // what was done, no refusal
        }
        if (c.refused) {
            // A refused action must leave every other data file byte-identical.
            EXPECT_EQ(snapshot(in), before);
            continue;
        }
        EXPECT_EQ(in.readFile(in.dataFile(p.file)), c.listAfter);
        // Compares the classification field of every campaign record, closed ones included.
        EXPECT_EQ(fieldValues(in, p.field), c.valuesAfter);
        // The page after the action lists the new entries, in list order.
        std::string options = optionsOf(c.listAfter);
        EXPECT_TRUE(r.has("<p><select name=\"vymaz_skup\">\n" + options + "</select>\n")) << r.out;
        EXPECT_TRUE(r.has("<p><select name=\"rename_skup\">\n" + options + "</select> &#187; \n")) << r.out;
    }
}

TEST_P(ClassListPage, ShowsFormsAndButtons) {
    const ClassPage& p = *GetParam();
    Instance in;
    in.init();
    // A plain request with no action shows the page without changing anything.
    CgiResult r = in.asAdmin(p.form);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has(std::string("<h1>") + p.title + "</h1>"));
    EXPECT_TRUE(r.has("<form action=\"/cgi-bin/tervio\" method=\"POST\" name=\"form1\">\n"
                      "Name <input name=\"name_group\" type=\"text\" size=\"20\" maxlength=\"20\">\n"
                      "<input type=\"Hidden\" name=\"tvHideForm\" value=\"" + std::string(p.form) + "\">\n"));
    for (const char* special : {"savenew", "delete", "rename"})
        EXPECT_TRUE(r.has(std::string("name=\"tvHideSpecial\" value=\"") + special + "\">"));
    for (const char* button : p.buttons)
        EXPECT_TRUE(r.has(std::string("<input type=\"Submit\" value=\"") + button + "\">"));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrSeznam\">"));
    EXPECT_TRUE(r.has(std::string("<a href=\"/help.html#") + p.form + "\""));
    // A plain show must print no message box.
    EXPECT_FALSE(hasBox(r));
}

// Only the classification field of the matching records changes; every
// other byte (the other fields holding the same name, padding, reserve,
// closed records) stays.
TEST_P(ClassListPage, RenameChangesOnlyTheField) {
    // Three records: the first two use "Old" in the page's field, the third uses "Other". All
    // three also carry "Old" in zona, skupina and oblast.
    const ClassPage& p = *GetParam();
    Instance in;
    in.init();
    in.writeFile(in.dataFile(p.file), "Old\n");
    std::vector<Kampan> recs = campaigns(p.field, {"Old", "Old", "Other"});
    for (std::size_t i = 0; i < recs.size(); ++i) {
        Kampan& k = recs[i];
        setField(k.zona, "Old");
        setField(k.skupina, "Old");
        setField(k.oblast, "Old");
        setField(k.*p.field, i == 2 ? "Other" : "Old");
        // The reserve bytes get a different fill per record (0xA5, 0xA6, 0xA7), so a record
        // written back into the wrong slot would be caught.
        std::memset(k.Rezerva, 0xA5 + static_cast<int>(i), sizeof k.Rezerva);
        std::memset(k.padding, 0x5A, sizeof k.padding);
        std::memset(k.poznamka + 10, 'p', 20);  // bytes after a terminator
    }
    in.writeRecords(recs);
    std::string trailer(100, 'T');  // a piece shorter than a record
    // The trailing piece is appended after the records so the test can check that a rename leaves
    // it in place.
    in.writeFile(in.dataFile("kampane.dat"), in.readFile(in.dataFile("kampane.dat")) + trailer);
    const std::string before = in.readFile(in.dataFile("kampane.dat"));

    CgiResult r = in.asAdmin(p.form, {{"rename_skup", "Old"}, {"name_new", "New"}}, "rename");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = in.readFile(in.dataFile("kampane.dat"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        // Byte position of the field in record i. For example, record 1's field starts at
        // KAMPAN_SIZE + offset.
        std::size_t field = i * KAMPAN_SIZE + p.offset;
        // Bytes before the field must be unchanged, including the zone and other classification
        // fields that also hold "Old".
        EXPECT_EQ(after.substr(i * KAMPAN_SIZE, p.offset), before.substr(i * KAMPAN_SIZE, p.offset));
        std::size_t rest = field + KAMPAN_ZONA;
        // Bytes after the field's KAMPAN_ZONA bytes, up to the record's end, must be unchanged
        // too.
        EXPECT_EQ(after.substr(rest, (i + 1) * KAMPAN_SIZE - rest), before.substr(rest, (i + 1) * KAMPAN_SIZE - rest));
        // STREQ reads only up to the first NUL, so this checks the new name and not the rest of
        // the field.
        EXPECT_STREQ(after.c_str() + field, i == 2 ? "Other" : "New");
    }
    // The piece shorter than a record stays at the end of the file.
    EXPECT_EQ(after.substr(after.size() - trailer.size()), trailer);
    EXPECT_EQ(in.readFile(in.dataFile(p.file)), "New\n");
}

TEST_P(ClassListPage, HandEditedMarkupIsEscaped) {
    const ClassPage& p = *GetParam();
    Instance in;
    in.init();
    // The list is written by hand with markup and quote characters that were never sanitised.
    in.writeFile(in.dataFile(p.file), "<b>x</b>&\"\n");
    CgiResult r = in.asAdmin(p.form, {{"rename_skup", "<i>q"}, {"name_new", "B"}}, "rename");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<option>&lt;b&gt;x&lt;/b&gt;&amp;&quot;</option>"));
    // Renaming a name not in the list gives the not-found box with the sent name escaped.
    EXPECT_TRUE(r.has(box(std::string(p.notFoundMsg) + " &lt;i&gt;q")));
    EXPECT_FALSE(r.has("<b>x"));
    EXPECT_FALSE(r.has("<i>q"));
}

TEST_P(ClassListPage, ZoneOwnerIsRefusedAndNothingChanges) {
    const ClassPage& p = *GetParam();
    Instance in;
    in.init();
    // Zone z1 gets the password "zpass", which asZoneOwner uses.
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + digest("zpass") + "\n");
    in.writeFile(in.dataFile(p.file), "A\n");
    in.writeRecords(campaigns(p.field, {"A"}));
    // The four attempts are create, delete, rename and a plain view, and each one is refused.
    expectZoneOwnerRefused(in, p.form, p.title,
                           {{"savenew", {{"name_group", "B"}}},
                            {"delete", {{"vymaz_skup", "A"}}},
                            {"rename", {{"rename_skup", "A"}, {"name_new", "B"}}},
                            {"", {}}});
}

TEST_P(ClassListPage, UnreadableListIsFatal) {
    const ClassPage& p = *GetParam();
    for (const char* special : {"", "savenew", "delete", "rename"}) {
        SCOPED_TRACE(special);
        Instance in;
        in.init();
        fs::remove(in.dataFile(p.file));
        // A directory stands in the list's place, so the path exists but cannot be read as a list.
        fs::create_directory(in.dataFile(p.file));  // exists, but cannot be read as a list
        Snapshot before = snapshot(in);
        CgiResult r = in.asAdmin(p.form, {{"name_group", "N"}, {"vymaz_skup", "A"}, {"rename_skup", "A"}}, special);
        // A status of 1 marks a fatal error page, unlike the status 0 of an action refused with a
        // message box.
        EXPECT_EQ(r.status, 1);
        // A rewrite fails when it opens the list, the other actions when they count or list.
        std::string message = std::strcmp(special, "delete") == 0 ? OPEN_FILE : p.openMsg;
        // The message is followed directly by the list's path under ./data/.
        EXPECT_TRUE(r.has("Error: " + message + "./data/" + p.file + "\n")) << r.out;
        EXPECT_NE(in.readFile(in.dataFile("tervio.log")).find("ERROR\t" + message), std::string::npos);
        // A fatal error must leave the data files as they were.
        EXPECT_EQ(snapshot(in), before);
    }
}

// The new list cannot be written (file size limit): the old list stays
// whole and no temporary file is left behind.
TEST_P(ClassListPage, FailedRewriteKeepsTheOldList) {
    const ClassPage& p = *GetParam();
    for (const char* special : {"delete", "rename"}) {
        SCOPED_TRACE(special);
        Instance in;
        in.init();
        std::string list;
        // Eight thousand lines make about 78 KB, far more than the 32 KiB limit set for the
        // rewrite.
        for (int i = 0; i < 8000; ++i) list += "entry" + std::to_string(i) + "\n";
        in.writeFile(in.dataFile(p.file), list);
        Snapshot before = snapshot(in);

        CgiResult r = withSmallFileLimit([&] {
            return in.asAdmin(p.form, {{"vymaz_skup", "entry1"}, {"rename_skup", "entry1"}, {"name_new", "x"}},
                              special);
        });

        EXPECT_EQ(r.status, 1);
        // The error names the page's create message followed by the list path.
        EXPECT_TRUE(r.has(std::string("Error: ") + p.createMsg + "./data/" + p.file + "\n")) << r.out;
        // A leftover temporary copy would show up as an extra key, and a half-written list as
        // changed bytes.
        EXPECT_EQ(snapshot(in), before);
    }
}

// Each instance is named after its form, for example tvFrSkupiny.
INSTANTIATE_TEST_SUITE_P(Pages, ClassListPage, ::testing::Values(&GROUP_PAGE, &AREA_PAGE),
                         [](const auto& info) { return std::string(info.param->form); });

// --- Zones ----------------------------------------------------------------

const std::string DA = digest("pa"), DB = digest("pb"), DN = digest("new");

struct ZoneCase {
    // Expected results for one zone-page action: the message box, whether it is refused, and the
    // list and zone fields afterwards.
    const char* what;
    std::string list;
    std::vector<std::string> zones;  // zona of each campaign record before
    std::string special;
    Fields fields;
    // The zone page's box texts differ in form from the group and area pages, so the full text is
    // given.
    const char* message;             // exact box text, null: no box
    bool refused;
    std::string listAfter;
    std::vector<std::string> zonesAfter;
};

// Worked cases: "north zone" becomes "north_zone". Editing A's password moves its line to the end:
// "B…\nA\t" + DN. "C d" becomes "C_d" and keeps DA. Deleting A used by A, A (closed), B counts 2.
const std::vector<ZoneCase> ZONE_CASES = {
    {"create sanitises", "A\t" + DA + "\n", {}, "editace",
     {{"edit_zonu", "*New Zone*"}, {"name_new", "north zone"}, {"heslo", "new"}}, nullptr, false,
     "A\t" + DA + "\nnorth_zone\t" + DN + "\n", {}},
    {"create keeps 19 characters", "", {}, "editace",
     {{"edit_zonu", "*New Zone*"}, {"name_new", NAME19 + "tuv"}, {"heslo", "new"}}, nullptr, false,
     NAME19 + "\t" + DN + "\n", {}},
    {"create after a last line without line end", "A\t" + DA, {}, "editace",
     {{"edit_zonu", "*New Zone*"}, {"name_new", "B"}, {"heslo", "new"}}, nullptr, false,
     "A\t" + DA + "\nB\t" + DN + "\n", {}},
    {"create without name and password", "A\t" + DA + "\n", {}, "editace", {{"edit_zonu", "*New Zone*"}},
     "The name of zone was not inserted<br>Password was not inserted<br>", true, "", {}},
    {"create existing", "A\t" + DA + "\n", {}, "editace",
     {{"edit_zonu", "*New Zone*"}, {"name_new", "A"}, {"heslo", "x"}},
     "This name of zone cannot be applied, it's already used(x):1<br>", true, "", {}},
    {"delete used, closed ones included", "A\t" + DA + "\n", {"A", "A", "B"}, "delete", {{"vymaz_zonu", "A"}},
     "Zone cannot be deleted, it's being used (x): 2", true, "", {}},
    {"delete drops every line of it", "A\t" + DA + "\nB\t" + DB + "\nA\tx", {"B"}, "delete",
     {{"vymaz_zonu", "A"}}, nullptr, false, "B\t" + DB + "\n", {"B"}},
    {"delete a line without tab", "A\t" + DA + "\nNotab\n", {}, "delete", {{"vymaz_zonu", "Notab"}},
     nullptr, false, "A\t" + DA + "\n", {}},
    {"new password only", "A\t" + DA + "\nB\t" + DB + "\n", {"A", "B"}, "editace",
     {{"edit_zonu", "A"}, {"heslo", "new"}}, nullptr, false, "B\t" + DB + "\nA\t" + DN + "\n", {"A", "B"}},
    {"rename keeps the password", "A\t" + DA + "\nB\t" + DB + "\n", {"A", "A", "B", "AA"}, "editace",
     {{"edit_zonu", "A"}, {"name_new", "C d"}}, nullptr, false, "B\t" + DB + "\nC_d\t" + DA + "\n",
     {"C_d", "C_d", "B", "AA"}},
    {"rename to an existing zone", "A\t" + DA + "\nB\t" + DB + "\n", {"A"}, "editace",
     {{"edit_zonu", "A"}, {"name_new", "B"}, {"heslo", "new"}},
     "This name of zone cannot be applied, it's already used(x):1<br>", true, "", {}},
    {"rename to a part of an existing zone's name", "A\t" + DA + "\nnorth\t" + DB + "\n", {"A"}, "editace",
     {{"edit_zonu", "A"}, {"name_new", "no"}}, nullptr, false, "north\t" + DB + "\nno\t" + DA + "\n", {"no"}},
    {"rename to its own name with a new password", "A\t" + DA + "\nB\t" + DB + "\n", {"A"}, "editace",
     {{"edit_zonu", "A"}, {"name_new", "A"}, {"heslo", "new"}}, nullptr, false,
     "B\t" + DB + "\nA\t" + DN + "\n", {"A"}},
    {"create a part of an existing zone's name", "north\t" + DB + "\n", {}, "editace",
     {{"edit_zonu", "*New Zone*"}, {"name_new", "no"}, {"heslo", "new"}}, nullptr, false,
     "north\t" + DB + "\nno\t" + DN + "\n", {}},
    {"a line without tab gets a password", "Notab\n", {}, "editace", {{"edit_zonu", "Notab"}, {"heslo", "new"}},
     nullptr, false, "Notab\t" + DN + "\n", {}},
    {"edit without name and password", "A\t" + DA + "\n", {"A"}, "editace", {{"edit_zonu", "A"}},
     "If you want to edit zone, you must insert a new name or a password or both<br>", true, "", {}},
    {"edit of a zone not in the list", "A\t" + DA + "\n", {"Q"}, "editace",
     {{"edit_zonu", "Q"}, {"name_new", "R"}, {"heslo", "new"}}, "Zone was not found: Q", true, "", {}},
};

TEST(ZonesPage, EveryAction) {
    for (const ZoneCase& c : ZONE_CASES) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.init();
        in.writeFile(in.dataFile("zony.dat"), c.list);
        in.writeRecords(campaigns(&Kampan::zona, c.zones));
        Snapshot before = snapshot(in);

        // Zone actions go through tvHideSpecial: "editace" for create or edit, "delete" for
        // removal.
        CgiResult r = in.asAdmin("tvFrZony", c.fields, c.special);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.has("<TITLE>List of Zones</TITLE>"));
        if (c.message)
            EXPECT_TRUE(r.has(box(c.message))) << r.out;
        else
            EXPECT_TRUE(onlyDoneNotice(r)) << r.out;  // what was done, no refusal
        if (c.refused) {
            EXPECT_EQ(snapshot(in), before);
            continue;
        }
        // The rewritten zone list is run through asDigests with the passwords these cases use
        // before it is compared with the expected list.
        EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {"new", "x", "mine", "pq", "pa", "pn", "secret", "zp", "zq", "pw", "p3", "new pass"}), c.listAfter);
        EXPECT_EQ(fieldValues(in, &Kampan::zona), c.zonesAfter);
        // When no zone field changes, the campaign file must stay byte-identical, not merely equal
        // field by field.
        if (c.zones == c.zonesAfter) {
            EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), before["kampane.dat"]);
        }
        // Both selects list the names after the action, never the digests.
        std::string options = optionsOf(c.listAfter);
        EXPECT_TRUE(r.has("<p><select name=\"vymaz_zonu\">\n" + options + "</select>\n")) << r.out;
        EXPECT_TRUE(r.has("<p><select name=\"edit_zonu\">\n<option>*New Zone*</option>\n" + options +
                          "</select>\n &#187;"));
        // The page must never print a stored password digest.
        EXPECT_FALSE(r.has(DA));
    }
}

TEST(ZonesPage, RewriteRemovesTheLeftoversOfAKilledOne) {
    Instance in;
    in.init();
    in.writeFile(in.dataFile("zony.dat"), "A\t" + DA + "\nB\t" + DB + "\n");
    // What a rewrite killed before its rename leaves: a copy under a temporary name.
    const auto now = fs::file_time_type::clock::now();
    // Three temporary copies: one of the zone list two hours old, one of it 50 minutes old, and
    // one of the group list two hours old.
    const fs::path stale = in.dataFile(".tmp.zony.dat.Ab12Cd"), running = in.dataFile(".tmp.zony.dat.Ef34Gh"),
                   otherList = in.dataFile(".tmp.group.dat.Ab12Cd");
    for (const fs::path& p : {stale, running, otherList}) in.writeFile(p, "A\t" + DA + "\n");
    fs::last_write_time(stale, now - std::chrono::hours(2));
    fs::last_write_time(otherList, now - std::chrono::hours(2));
    fs::last_write_time(running, now - std::chrono::minutes(50));

    // A delete rewrites the zone list, which clears its own old temporary copy.
    CgiResult r = in.asAdmin("tvFrZony", {{"vymaz_zonu", "A"}}, "delete");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(in.readFile(in.dataFile("zony.dat")), "B\t" + DB + "\n");
    // The two-hour-old copy is removed, while the 50-minute-old one is kept as possibly still in
    // use.
    EXPECT_FALSE(in.exists(stale));
    EXPECT_TRUE(in.exists(running));
    EXPECT_TRUE(in.exists(otherList));  // waits for the next rewrite of its own list
}

TEST(ZonesPage, ShowsFormsAndButtons) {
    Instance in;
    in.init();
    // Unlike the group and area pages, this page sets no onload focus.
    CgiResult r = in.asAdmin("tvFrZony");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<h1>List of Zones</h1>"));
    EXPECT_FALSE(r.has("onload="));
    EXPECT_TRUE(r.has("Name <input name=\"name_new\" type=\"text\" size=\"20\" maxlength=\"20\">\n"
                      "Password: <input name=\"heslo\" type=\"text\" size=\"15\" maxlength=\"1024\">\n"
                      " <input type=\"Submit\" value=\"Editing/Creating Zone\">\n"));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"delete\">\n"
                      "<input type=\"Submit\" value=\"Delete Zone\">\n"));
    EXPECT_TRUE(r.has("<p><form action=\"/cgi-bin/tervio\" method=\"POST\">\n"
                      "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrSeznam\">"));
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrZony\""));
}

// A password longer than 19 characters set here must log in with all of it.
TEST(ZonesPage, LongPasswordLogsIn) {
    // A 25-character password, longer than the 19 characters a zone name keeps.
    const std::string pw = "abcdefghijklmnopqrstuvwxy";  // 25 characters
    Instance in;
    in.init();
    in.writeRecords({makeKampan("mine", "north"), makeKampan("theirs", "south")});
    CgiResult r = in.asAdmin("tvFrZony", {{"edit_zonu", "*New Zone*"}, {"name_new", "north"}, {"heslo", pw}},
                             "editace");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {pw}), "north\t" + digest(pw) + "\n");
    // Nineteen characters are not enough, so the whole password must be stored in the digest.
    EXPECT_FALSE(logsIn(in, "north", pw.substr(0, 19)));
    EXPECT_TRUE(logsIn(in, "north", pw));
    // The zone owner sees only the zone's campaigns.
    CgiResult list = in.admin({{"heslo", pw}, {"login_zona", "north"}, {"tvHideForm", ""}});
    EXPECT_TRUE(list.has("value=\"mine\"")) << list.out;
    EXPECT_FALSE(list.has("theirs"));

    // The same for a new password given to an existing zone.
    const std::string pw2 = pw + "z";
    r = in.asAdmin("tvFrZony", {{"edit_zonu", "north"}, {"heslo", pw2}}, "editace");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(logsIn(in, "north", pw));
    EXPECT_TRUE(logsIn(in, "north", pw2));
}

TEST(ZonesPage, RenameChangesOnlyTheZoneField) {
    Instance in;
    in.init();
    // Zone "Old" has password "pa" through DA.
    in.writeFile(in.dataFile("zony.dat"), "Old\t" + DA + "\n");
    std::vector<Kampan> recs = campaigns(&Kampan::zona, {"Old", "Old", "Other"});
    for (Kampan& k : recs) {
        setField(k.skupina, "Old");
        setField(k.oblast, "Old");
        // Every record gets the same reserve fill, so any change there would show as a byte
        // difference.
        std::memset(k.Rezerva, 0xC3, sizeof k.Rezerva);
    }
    in.writeRecords(recs);
    const std::string before = in.readFile(in.dataFile("kampane.dat"));
    CgiResult r = in.asAdmin("tvFrZony", {{"edit_zonu", "Old"}, {"name_new", "New"}}, "editace");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = in.readFile(in.dataFile("kampane.dat"));
    ASSERT_EQ(after.size(), before.size());
    // Byte offset of zona within a record, used to split each record into before, field and after.
    const std::size_t off = offsetof(Kampan, zona);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(i);
        std::size_t start = i * KAMPAN_SIZE, rest = start + off + KAMPAN_ZONA;
        EXPECT_EQ(after.substr(start, off), before.substr(start, off));
        EXPECT_EQ(after.substr(rest, start + KAMPAN_SIZE - rest), before.substr(rest, start + KAMPAN_SIZE - rest));
        EXPECT_STREQ(after.c_str() + start + off, i == 2 ? "Other" : "New");
    }
    // A rename keeps the digest, so the new name logs in with the old password "pa" and the old
    // name no longer does.
    EXPECT_TRUE(logsIn(in, "New", "pa"));
    EXPECT_FALSE(logsIn(in, "Old", "pa"));
}

TEST(ZonesPage, HandEditedMarkupIsEscaped) {
    Instance in;
    in.init();
    // The hand-written zone line holds markup and "&" before its tab.
    in.writeFile(in.dataFile("zony.dat"), "<script>z&\t" + DA + "\n");
    CgiResult r = in.asAdmin("tvFrZony", {{"edit_zonu", "<i>q"}, {"heslo", "x"}}, "editace");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<option>&lt;script&gt;z&amp;</option>\n"));
    // Editing an unlisted zone gives the not-found box with the sent name escaped.
    EXPECT_TRUE(r.has(box("Zone was not found: &lt;i&gt;q")));
    EXPECT_FALSE(r.has("<script>"));
    EXPECT_FALSE(r.has("<i>q"));
}

TEST(ZonesPage, ZoneOwnerIsRefusedAndNothingChanges) {
    Instance in;
    in.init();
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + digest("zpass") + "\nz2\t" + DB + "\n");
    // Zone z1 owns the only campaign record, so each refused attempt has data it could have
    // changed.
    in.writeRecords(campaigns(&Kampan::zona, {"z1"}));
    expectZoneOwnerRefused(in, "tvFrZony", "List of Zones",
                           {{"delete", {{"vymaz_zonu", "z2"}}},
                            {"editace", {{"edit_zonu", "*New Zone*"}, {"name_new", "z3"}, {"heslo", "x"}}},
                            {"editace", {{"edit_zonu", "z2"}, {"heslo", "mine"}}},
                            {"", {}}});
    // Wrong administrator credentials are refused the same way.
    Snapshot before = snapshot(in);
    // A session value that is not valid for the administrator is refused with the same fatal page.
    CgiResult r = in.admin({{"tvHideForm", "tvFrZony"}, {"tvHideUser", "administrator"},
                            {"tvHidePass", "not-a-session"}, {"tvHideSpecial", "delete"}, {"vymaz_zonu", "z2"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n"));
    EXPECT_EQ(snapshot(in), before);
}

TEST(ZonesPage, UnreadableListIsFatal) {
    for (const char* special : {"", "delete", "editace"}) {
        SCOPED_TRACE(special);
        Instance in;
        in.init();
        fs::remove(in.dataFile("zony.dat"));
        // A directory stands in the zone list's place, so the path exists but cannot be read.
        fs::create_directory(in.dataFile("zony.dat"));
        Snapshot before = snapshot(in);
        CgiResult r = in.asAdmin("tvFrZony", {{"vymaz_zonu", "A"}, {"edit_zonu", "*New Zone*"},
                                              {"name_new", "N"}, {"heslo", "x"}}, special);
        EXPECT_EQ(r.status, 1);
        // Delete reports the generic open error; a view or an edit reports the zone page's own
        // message.
        std::string message = std::strcmp(special, "delete") == 0
                                   ? OPEN_FILE
                                   : "Unsuccessful attempt to open files containing zones: ";
        EXPECT_TRUE(r.has("Error: " + message + "./data/zony.dat\n")) << r.out;
        EXPECT_EQ(snapshot(in), before);
    }
}

TEST(ZonesPage, FailedRewriteKeepsTheOldList) {
    Instance in;
    in.init();
    std::string list;
    // Three thousand zone lines, each holding a full digest, for a rewrite meant to pass the 32
    // KiB limit.
    for (int i = 0; i < 3000; ++i) list += "zone" + std::to_string(i) + "\t" + DA + "\n";
    in.writeFile(in.dataFile("zony.dat"), list);
    Snapshot before = snapshot(in);
    CgiResult r = withSmallFileLimit(
        [&] { return in.asAdmin("tvFrZony", {{"edit_zonu", "zone1"}, {"heslo", "new"}}, "editace"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Unsuccessful attempt to create files containing zones./data/zony.dat\n")) << r.out;
    EXPECT_EQ(snapshot(in), before);
    // The old list still holds zone1's old digest, so it logs in with "pa".
    EXPECT_TRUE(logsIn(in, "zone1", "pa"));
}

// A change waits while another request holds the lock it needs: the list's
// own lock, and for a rename also the campaign file's.
TEST(ListLocks, ChangesWaitForTheLock) {
    // Each case names the lock the test holds, the file that must not change while it is held, and
    // the request to run.
    const struct {
        const char* lock;
        const char* file;  // unchanged while the lock is held
        const char* form;
        Fields fields;
        const char* special;
    } cases[] = {
        {"zony.dat.lck", "zony.dat", "tvFrZony", {{"vymaz_zonu", "Q"}}, "delete"},
        {"kampane.lck", "kampane.dat", "tvFrZony", {{"edit_zonu", "A"}, {"name_new", "B"}}, "editace"},
        {"group.dat.lck", "group.dat", "tvFrSkupiny", {{"name_group", "G"}}, "savenew"},
        {"kampane.lck", "kampane.dat", "tvFrOblasti", {{"rename_skup", "A"}, {"name_new", "B"}}, "rename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.special);
        Instance in;
        in.init();
        in.writeFile(in.dataFile("zony.dat"), "A\t" + DA + "\nQ\t" + DA + "\n");
        in.writeFile(in.dataFile("region.dat"), "A\n");
        Kampan k = makeKampan("c");
        setField(k.zona, "A");
        setField(k.oblast, "A");
        in.writeRecords({k});
        const std::string before = in.readFile(in.dataFile(c.file));
        // The test takes the lock itself, so the request cannot take it until the lock is reset.
        auto lock = std::make_unique<FileLock>(in.dataFile(c.lock).string());
        ASSERT_TRUE(lock->locked());
        CgiResult r;
        // The request runs on its own thread and writes r by reference. r is read only after join.
        std::thread t([&] { r = in.asAdmin(c.form, c.fields, c.special); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // After 300 ms the file must still hold its old bytes, since the request is waiting for
        // the lock.
        EXPECT_EQ(in.readFile(in.dataFile(c.file)), before);
        // Releasing the lock lets the waiting request finish.
        lock.reset();
        t.join();
        EXPECT_EQ(r.status, 0) << r.err;
        // Once the lock is freed, the request must have changed the file.
        EXPECT_NE(in.readFile(in.dataFile(c.file)), before);
    }
}

}  // namespace
