// What a logged-in user sees around every page (zone name, Log out), a zone
// owner's own password change, and the style sheet of new installations.
#include <gtest/gtest.h>

#include <string>

#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// The Log out forms send the session to the login page, which ends it.
const std::string LOGOUT_ADMIN =
    "<form class=\"tvOwn\" action=\"/cgi-bin/tervio?administrator\" method=\"POST\">\n"
    "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrLoginAdm\">\n"
    "<input type=\"Hidden\" name=\"tvHideUser\" value=\"administrator\">\n";
// Differs from the administrator's form only in its plain action address and the hidden user z1.
// Both forms are matched as prefixes, so any fields after tvHideUser in the real form may vary.
const std::string LOGOUT_ZONE =
    "<form class=\"tvOwn\" action=\"/cgi-bin/tervio\" method=\"POST\">\n"
    "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrLoginAdm\">\n"
    "<input type=\"Hidden\" name=\"tvHideUser\" value=\"z1\">\n";

// Each test gets a fresh instance holding the two zones of ZONES and one campaign, mine, owned by
// z1.
class Owner : public ::testing::Test {
protected:
    void SetUp() override {
        in.init();
        // Overwrites the zone list so that tests can compare zony.dat with ZONES byte for byte.
        in.writeFile(in.dataFile("zony.dat"), ZONES);
        in.writeRecords({makeKampan("mine", "z1")});
    }
    // Sends the password form with the save action. User and password are the login the request
    // comes with; fields carry heslo_old, heslo1 and heslo2.
    CgiResult change(const std::string& user, const std::string& password, const Fields& fields) const {
        return asZone(in, user, password, "tvFrZonePassword", fields, "save");
    }
    // z1's password is zp and z2's is zq; each line is the zone name, a tab and the digest.
    const std::string ZONES = "z1\t" + zakodHeslo2("zp") + "\nz2\t" + zakodHeslo2("zq") + "\n";
    Instance in;
};

// The data files without the lock file that a change takes on the zone list.
std::map<std::string, std::string> zoneFiles(const Instance& in) {
    auto files = dataSnapshot(in);
    // A change attempt may leave this lock file behind even when it is refused, so it is dropped
    // before comparing with an earlier snapshot.
    files.erase("zony.dat.lck");
    return files;
}

// Counts occurrences, restarting one byte after each hit, so overlaps count: countOf("aaa", "aa")
// is 2.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// --- Zone name and Log out ----------------------------------------------------

TEST_F(Owner, LoggedInPagesNameTheZoneAndOfferLogOut) {
    // Every request runs while the array is built, before any check. The three flags say whether
    // the zone line, the administrator's Log out and the zone's Log out must appear.
    struct {
        const char* what;
        CgiResult r;
        bool zone, logoutAdmin, logoutZone;
    } cases[] = {
        {"zone login", in.admin({{"login_zona", "z1"}, {"heslo", "zp"}}), true, false, true},
        {"zone page", asZone(in, "z1", "zp", "tvFrInfoKam", {}, "mine"), true, false, true},
        {"administrator login", in.admin({{"heslo", "mirtel"}}, {{"QUERY_STRING", "administrator"}}), false, true,
         false},
        {"administrator page", in.asAdmin("tvFrZony"), false, true, false},
        {"login page", in.admin({}), false, false, false},
        {"failed login", in.admin({{"login_zona", "z1"}, {"heslo", "bad"}}), false, false, false},
        {"refused page", asZone(in, "z1", "zq", "tvFrSeznam"), false, false, false},
        {"other zone's name", asZone(in, "z2", "zp", "tvFrSeznam"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the pages reached with z1's own valid password name the zone.
        EXPECT_EQ(c.r.has("<p class=\"tvZone\">Zone: z1</p>\n"), c.zone) << c.r.out;
        // No page ever shows z2, not even the request that names z2 with z1's password.
        EXPECT_EQ(c.r.has("Zone: z2"), false);
        EXPECT_EQ(c.r.has(LOGOUT_ADMIN), c.logoutAdmin);
        EXPECT_EQ(c.r.has(LOGOUT_ZONE), c.logoutZone);
        // Change password appears exactly where the zone's Log out does, so the administrator's
        // pages offer neither.
        EXPECT_EQ(c.r.has("value=\"Change password\""), c.logoutZone);
        // Logged in or not, the page starts its head with the viewport line.
        EXPECT_TRUE(c.r.has("charset=windows-1250\">\n"
                            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<TITLE>"));
    }
    // The wrong-password cases leave failed logins recorded; they are cleared before the test
    // ends.
    in.forgetFailedLogins();
}

TEST_F(Owner, LogOutCarriesNoCredentialsAndLandsOnTheLoginPage) {
    CgiResult page = asZone(in, "z1", "zp", "tvFrSeznam");
    std::size_t form = page.out.find(LOGOUT_ZONE);
    ASSERT_NE(form, std::string::npos) << page.out;
    // Under the title, before the page's own forms: zone, change password, log out.
    EXPECT_TRUE(page.has("<center><h1>List of Campaigns</h1>\n<p class=\"tvZone\">Zone: z1</p>\n"
                         "<form class=\"tvOwn\" action=\"/cgi-bin/tervio\" method=\"POST\">\n"
                         "<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrZonePassword\">\n"));
    // Change password comes before Log out, and Log out comes before the list's table caption.
    EXPECT_LT(page.out.find("value=\"Change password\""), form);
    EXPECT_LT(form, page.out.find("<caption>"));
    // Exactly one Log out button, so the page carries no second copy at its foot.
    EXPECT_EQ(countOf(page.out, "value=\"Log out\""), 1);

    // A page that ends early, without its foot, has it too.
    in.writeRecords({});
    CgiResult empty = in.asAdmin("tvFrSeznam");
    EXPECT_TRUE(empty.has("No Campaign Exists"));
    EXPECT_FALSE(empty.has("</BODY>"));
    EXPECT_TRUE(empty.has(LOGOUT_ADMIN));

    // What the Log out forms send: the session, to be ended; the
    // administrator's to its address. The login page carries no token.
    CgiResult zone = in.admin({{"tvHideForm", "tvFrLoginAdm"}, {"tvHideUser", "z1"},
                               {"tvHidePass", in.token("z1", "zp")}, {"tvHideSpecial", "logout"}});
    EXPECT_TRUE(zone.has("<TITLE>Tervio Access Into Zone</TITLE>"));
    EXPECT_TRUE(zone.has("name=\"tvHidePass\" value=\"\""));
    CgiResult admin = in.admin({{"tvHideForm", "tvFrLoginAdm"}, {"tvHideUser", "administrator"},
                                {"tvHidePass", in.token()}, {"tvHideSpecial", "logout"}},
                               {{"QUERY_STRING", "administrator"}});
    EXPECT_TRUE(admin.has("<TITLE>Tervio Access for Administrator</TITLE>"));
    // The administrator's login page has no Log out of its own.
    EXPECT_FALSE(admin.has("Log out"));
    EXPECT_TRUE(admin.has("name=\"tvHidePass\" value=\"\""));
    // And the sessions are over.
    EXPECT_EQ(asZone(in, "z1", "zp", "tvFrSeznam").status, 1);
    EXPECT_EQ(in.asAdmin("tvFrSeznam").status, 1);
}

// --- A zone owner's password ------------------------------------------------------

TEST_F(Owner, PasswordPageOffersOldAndNewTwice) {
    CgiResult r = asZone(in, "z1", "zp", "tvFrZonePassword");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>Zone Password</TITLE>"));
    for (const char* field : {"heslo_old", "heslo1", "heslo2"})
        EXPECT_TRUE(r.has(std::string("<input type=\"Password\" name=\"") + field + "\"")) << field;
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideForm\" value=\"tvFrZonePassword\">\n"
                      "<input type=\"Hidden\" name=\"tvHideUser\" value=\"z1\">\n"));
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrZonePassword\""));
    // Opening the page writes nothing: the zone list is untouched.
    EXPECT_EQ(in.readFile(in.dataFile("zony.dat")), ZONES);
}

TEST_F(Owner, ChangedPasswordIsStoredAndTheOwnerStaysLoggedIn) {
    // The zone lines sit between unrelated lines, to show that the rewrite keeps them in place.
    // The last line, b, has no final newline, and the expected text shows it gaining one.
    in.writeFile(in.dataFile("zony.dat"), "a\t1\n" + ZONES + "b\t2");
    CgiResult r = change("z1", "zp", {{"heslo_old", "zp"}, {"heslo1", "new pass"}, {"heslo2", "new pass"}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("> Password of the zone z1 changed </font>")) << r.out;
    const std::string digest = zakodHeslo2("new pass");
    // Only the zone's digest changes, in its place.
    EXPECT_EQ(asDigests(in.readFile(in.dataFile("zony.dat")), {"new pass"}),
              "a\t1\nz1\t" + digest + "\nz2\t" + zakodHeslo2("zq") + "\nb\t2\n");
    EXPECT_TRUE(in.readFile(in.dataFile("zony.dat")).starts_with("a\t1\nz1\t$y$"));
    // The session goes on: the page carries its token, never a digest.
    EXPECT_TRUE(hiddenPass(r.out).starts_with("s1.")) << r.out;
    EXPECT_FALSE(r.has("value=\"" + zakodHeslo2("zp") + "\""));
    EXPECT_FALSE(r.has("value=\"" + digest + "\""));
    EXPECT_TRUE(r.has("Zone: z1"));
    // With the stored tokens forgotten, the following requests must log in by password: the new
    // one admits, and the old one now gets status 1.
    in.forgetTokens();
    EXPECT_TRUE(asZone(in, "z1", "new pass", "tvFrSeznam").has("<TITLE>List of Campaigns</TITLE>"));
    EXPECT_EQ(asZone(in, "z1", "zp", "tvFrSeznam").status, 1);
    EXPECT_TRUE(in.admin({{"login_zona", "z1"}, {"heslo", "new pass"}}).has("<TITLE>List of Campaigns</TITLE>"));
}

TEST_F(Owner, RefusedChangesLeaveTheZonesAsTheyWere) {
    // With an administrator password on file, the administrator case is a real login, refused only
    // because the form belongs to zones.
    in.writeFile(in.dataFile("pass.adm"), zakodHeslo2("mirtel"));
    struct {
        const char* what;
        std::string user, password;
        Fields fields;
        // 0 for a page answered with a form error, 1 for a refusal.
        int status;
        const char* message;
    } cases[] = {
        {"wrong old password", "z1", "zp", {{"heslo_old", "zq"}, {"heslo1", "n"}, {"heslo2", "n"}}, 0,
         "Inserted password is incorrect"},
        {"empty old password", "z1", "zp", {{"heslo_old", ""}, {"heslo1", "n"}, {"heslo2", "n"}}, 0,
         "Inserted password is incorrect"},
        {"new passwords differ", "z1", "zp", {{"heslo_old", "zp"}, {"heslo1", "n"}, {"heslo2", "m"}}, 0,
         "Passwords don't match"},
        {"no new password", "z1", "zp", {{"heslo_old", "zp"}, {"heslo1", ""}, {"heslo2", ""}}, 0,
         "Password was not inserted"},
        {"another zone's password", "z2", "zp", {{"heslo_old", "zp"}, {"heslo1", "n"}, {"heslo2", "n"}}, 1,
         "Error: Unauthorized Access Into the System\n"},
        {"administrator", "administrator", "mirtel", {{"heslo_old", "mirtel"}, {"heslo1", "n"}, {"heslo2", "n"}},
         1, "Error: Unauthorized Access Into the System\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot is taken for each case, so each one is checked on its own.
        const auto before = zoneFiles(in);
        CgiResult r = change(c.user, c.password, c.fields);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(r.has(c.message)) << r.out;
        EXPECT_FALSE(r.has("changed"));
        EXPECT_TRUE(sameFiles(before, zoneFiles(in)));
        EXPECT_EQ(in.readFile(in.dataFile("zony.dat")), ZONES);
        // Only answered pages carry a session; refusals have none to check.
        if (c.status == 0) {
            // The page keeps the login it came with.
            EXPECT_TRUE(hiddenPass(r.out).starts_with("s1.")) << r.out;
        }
        // Cleared after each case so that one case's failed logins cannot shape the next.
        in.forgetFailedLogins();
    }
    // A wrong old password counts as a failed login and is logged.
    CgiResult wrong = change("z1", "zp", {{"heslo_old", "guess"}, {"heslo1", "n"}, {"heslo2", "n"}});
    // The failed attempt is stored in logins.dat and described in logins.log.
    EXPECT_TRUE(in.exists(in.dataFile("logins.dat")));
    EXPECT_NE(in.readFile(in.dataFile("logins.log")).find("Wrong old password of the zone:"), std::string::npos);
    in.forgetFailedLogins();
}

// --- The style sheet of new installations ---------------------------------------

TEST(Style, FirstRunProposesTheShippedStyleSheetAndExistingSettingsStay) {
    // The configuration form's style sheet field up to its value, which each check then completes.
    const std::string field = "name=\"tvIniFileStyl\" size=\"50\" maxlength=\"255\" value=\"";
    // false gives an instance without configuration, so the first run reports the missing file.
    Instance fresh(false);
    CgiResult first = fresh.run(tervioBin(), {});
    EXPECT_TRUE(first.has("Configuration file was not found"));
    EXPECT_TRUE(first.has(field + "/tervio.css\">")) << first.out;
    // The proposed sheet is only a form value; the page links no style sheet yet.
    EXPECT_FALSE(first.has("<LINK"));

    // An existing configuration keeps what it has: the classic look is empty.
    Instance classic;
    for (const char* style : {"", "/my.css"}) {
        SCOPED_TRACE(style);
        classic.writeConf({{13, style}});
        CgiResult conf = classic.asAdmin("tvFrConf");
        EXPECT_TRUE(conf.has(field + style + "\">")) << conf.out;
        // A LINK element appears only when the setting is not empty.
        EXPECT_EQ(conf.has("<LINK"), style[0] != '\0');
    }
}

}  // namespace
