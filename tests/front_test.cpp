// Entry, dispatch, page frame, configuration, login and access control,
// through the built tervio binary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "admin/front/tervio.h"
#include "common/event_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "admin/front/password_hash.h"
#include "tests/events.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

const std::string ADMIN_DIGEST = zakodHeslo2("mirtel");

// Returns the whole event log, tervio.log, from the instance's data directory, for the tests to
// search and count.
std::string logOf(const Instance& in) { return in.readFile(in.dataFile("tervio.log")); }

// Counts the occurrences of what in text, including overlapping ones, because each search resumes
// one byte after the last hit: countOf("aaa", "aa") is 2. An empty what matches at every position,
// giving text.size() + 1. The tests use it to count lines by their "\n" and to check that a header
// or notice appears exactly once.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

// --- Entry and page frame ---------------------------------------------------

TEST(Entry, FirstVisitGetsTheZoneLoginPage) {
    Instance in;
    // With no environment overrides and no form data the request looks like a first visit, so the
    // zone login page is expected.
    CgiResult r = in.run(tervioBin(), {});
    EXPECT_EQ(r.status, 0);
    // rfind with start position 0 can only match at offset 0, so the header block and its blank
    // line must be the very first bytes of output.
    EXPECT_EQ(r.out.rfind("Content-type: text/html\nExpires: 31 Dec 97\n"
                          "Cache-Control: no-cache, must-revalidate\nPragma: no-cache\n\n<HTML><HEAD>\n", 0), 0u);
    EXPECT_TRUE(r.has("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">\n"));
    EXPECT_TRUE(r.has("<TITLE>Tervio Access Into Zone</TITLE>\n"));
    EXPECT_TRUE(r.has("<center><h1>Tervio Access Into Zone</h1>\n"));
    EXPECT_TRUE(r.has(" onload=\"document.form1.login_zona.focus();\""));
    EXPECT_TRUE(r.has("Zone <input type=\"Text\" name=\"login_zona\" size=\"15\" maxlength=\"20\">\n"));
    // The stylesheet setting is empty by default, so no LINK element may appear.
    EXPECT_FALSE(r.has("<LINK"));
    // The build stamp follows the closing tags.
    std::size_t close = r.out.find("</BODY></HTML>");
    // This stops the test if the closing tags are missing, because the next search starts from
    // their position.
    ASSERT_NE(close, std::string::npos);
    EXPECT_NE(r.out.find("<p>\n", close), std::string::npos);
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvFrLoginAdm\" target=\"_blank\">Help</a>\n"));
    // The first request creates the data files.
    EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
    // The four list files must exist and be empty after that first request.
    for (const char* f : {"kampane.dat", "group.dat", "zony.dat", "region.dat"}) {
        EXPECT_TRUE(in.exists(in.dataFile(f))) << f;
        EXPECT_EQ(in.readFile(in.dataFile(f)), "") << f;
    }
}

TEST(Entry, StyleSheetWritesALinkLine) {
    Instance in;
    in.writeConf({{13, "/style.css"}});
    CgiResult r = in.run(tervioBin(), {});
    EXPECT_TRUE(r.has("<LINK rel=\"StyleSheet\" href=\"/style.css\" type=\"text/css\">\n"));
}

TEST(Entry, UndefinedFormNamesTheValueEscaped) {
    Instance in;
    // Each case pairs a submitted form name with how the page must show it. HTML specials become
    // entities, and a CRLF pair or a lone CR each become one LF, so "a\r\nb\rc" shows as
    // "a\nb\nc".
    struct { std::string form, shown; } cases[] = {
        {"tvfrseznam", "tvfrseznam"},
        {"<b>x\"", "&lt;b&gt;x&quot;"},
        {"a\r\nb\rc", "a\nb\nc"},
    };
    for (const auto& c : cases) {
        CgiResult r = in.admin({{"tvHideForm", c.form}});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("<TITLE>Undefined Form</TITLE>"));
        EXPECT_TRUE(r.has(cp1250("<center> Byl zavolán neznámý formulář: ") + c.shown + "\n</center>\n")) << r.out;
        EXPECT_TRUE(r.has("#top\""));
    }
    // An unknown form name is not an error event, so no log file is created at all.
    EXPECT_FALSE(in.exists(in.dataFile("tervio.log")));
}

TEST(Entry, MissingEnvironmentIsFatal) {
    // Each variable is tried in a fresh instance, so the log holds only that one failure.
    for (const char* var : {"SCRIPT_NAME", "REMOTE_ADDR"}) {
        Instance in;
        in.init();
        CgiResult r = in.run(tervioBin(), {{var, "\x01unset"}});
        // A missing variable ends the program with status 1 and an error page that links to the
        // tvChyba help anchor.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("<TITLE>Error</TITLE>"));
        EXPECT_TRUE(r.has(std::string("Error: Variable not found:") + var + "\n"));
        EXPECT_TRUE(r.has("#tvChyba\""));
        std::string log = logOf(in);
        // Exactly one log line is written, and its last tab-separated field is "-empty-".
        EXPECT_EQ(countOf(log, "\n"), 1);
        EXPECT_NE(log.find("     ERROR\tVariable not found: " + std::string(var) + "\t-empty-\n"), std::string::npos) << log;
    }
}

TEST(Entry, ShortOrOversizedBodyIsARequestWithoutFormData) {
    Instance in;
    in.init();
    // The body "tvHideForm=tvFrConf" is 19 bytes. Each of these lengths must be read as no form
    // data, so the zone login page comes back instead of the configuration form: one that claims
    // more (500), an eleven-digit one, a negative one and a non-numeric one.
    for (const char* length : {"500", "99999999999", "-5", "abc"}) {
        CgiResult r = in.run(tervioBin(), {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length},
                                           {"CONTENT_TYPE", "application/x-www-form-urlencoded"}},
                             "tvHideForm=tvFrConf");
        EXPECT_EQ(r.status, 0) << length << r.err;
        EXPECT_TRUE(r.has("<TITLE>Tervio Access Into Zone</TITLE>")) << length;
    }
}

TEST(Entry, BinaryAndOverlongValuesDoNotHurt) {
    Instance in;
    in.init();
    // A 100000-byte value of 0xFF bytes, with a NUL at index 10 and a 0x01 at index 20, goes into
    // every field, the login fields included.
    std::string junk(100000, '\xFF');
    junk[10] = '\0';
    junk[20] = '\x01';
    CgiResult r = in.admin({{"tvHideForm", junk}, {"tvHideUser", junk}, {"tvHidePass", junk},
                            {"heslo", junk}, {"login_zona", junk}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected name is ten 0xFF bytes, because the NUL at index 10 cuts the value before the
    // 19-character limit applies.
    EXPECT_TRUE(r.has("<TITLE>Undefined Form</TITLE>"));
    // The form name keeps at most 19 characters and stops at the NUL byte.
    EXPECT_TRUE(r.has(cp1250("formulář: ") + std::string(10, '\xFF') + "\n"));
}

// --- Configuration file --------------------------------------------------------

TEST(ReadConf, ShortFileGivesDefaultsAndCreatesTheDataFiles) {
    Instance in;
    in.writeFile(in.dir() / "tervio.conf", "# Configuration file for Tervio [NOT EDIT!!!!]\n0\n");
    CgiResult r = in.asAdmin("tvFrConf");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("name=\"tvIniPathData\" size=\"50\" maxlength=\"255\" value=\"./data/\""));
    EXPECT_TRUE(r.has("name=\"tvIniCookies\" >"));
    // The data files are still created, in the default directory, the password file included.
    EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
}

TEST(ReadConf, LongLinesAreKeptWholeAndLinesStayInPlace) {
    Instance in;
    std::string before(254, 'b');
    in.writeConf({{4, before}, {5, "after text"}, {10, "ignored"}, {11, "ignored too"}});
    CgiResult r = in.asAdmin("tvFrConf");
    EXPECT_TRUE(r.has("name=\"tvIniTextPred\" size=\"50\" maxlength=\"255\" value=\"" + before + "\""));
    EXPECT_TRUE(r.has("name=\"tvIniTextZa\" size=\"50\" maxlength=\"255\" value=\"after text\""));
}

TEST(ReadConf, ExistingPasswordFileIsNeverRewritten) {
    Instance in;
    // A password file that is not a hash at all is still left byte for byte as it was after a
    // plain request.
    in.writeFile(in.dataFile("pass.adm"), "whatever\n");
    in.run(tervioBin(), {});
    EXPECT_EQ(in.readFile(in.dataFile("pass.adm")), "whatever\n");
}

TEST(ReadConf, DataDirectoryThatCannotBeCreatedIsFatal) {
    Instance in;
    in.writeConf({{3, "./missing/"}});
    CgiResult r = in.run(tervioBin(), {});
    EXPECT_EQ(r.status, 1);
    // Named as the directory it is, with the system's reason, before any file in it.
    EXPECT_TRUE(r.has("Error: Data directory not found (No such file or directory): ./missing/\n")) << r.out;
    // The same message, prefixed with the program name, also goes to standard error.
    EXPECT_NE(r.err.find("tervio: Data directory not found (No such file or directory): ./missing/"), std::string::npos);
    // The directory named in the failure is not created beside the instance.
    EXPECT_FALSE(in.exists(in.dir() / "missing"));
}

// --- Configuration form ---------------------------------------------------------

namespace {

// Builds a complete set of configuration-form fields for the given data directory. tvIniCookies
// comes last, so pop_back unticks it. tvIniHttpHl is absent, so that box stays unticked unless a
// test adds it.
Fields confFields(const std::string& dataDir) {
    return {{"tvIniPathData", dataDir}, {"tvIniTvklikPath", "/cgi-bin/tvklik"},
            {"tvIniGeneralBanner", "<b>backup</b>"}, {"tvIniGeneralUrl", "http://backup/"},
            {"tvIniFileStyl", ""}, {"tvIniHlpHtml", "/help.html"}, {"tvIniBanHtml", "http://img/"},
            {"tvIniTextPred", "<p>"}, {"tvIniTextZa", "</p>"}, {"tvIniCookies", "on"}};
}

}  // namespace

TEST(ConfForm, FirstRunSaveWritesTheFileAndTheDataFiles) {
    Instance in(false);
    Fields f = confFields("data");
    f.push_back({"tvHideForm", "tvFrConf"});
    f.push_back({"tvHideSpecial", "save"});
    // The first-run save sends the instance's setup code with the form fields and no login.
    f.push_back({"setup_code", in.setupCode()});
    CgiResult r = in.admin(f);
    EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"),
              "# Configuration file for Tervio [NOT EDIT!!!!]\n1\ndata/\n<p>\n</p>\n<b>backup</b>\n"
              "http://backup/\n0\n/cgi-bin/tvklik\n\n\n/help.html\n\nhttp://img/\n");
    EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
    // No temporary file is left behind by the save.
    EXPECT_FALSE(in.exists(in.dataFile("tmp.tmp")));
    // Nobody is logged in yet: the login page follows, with only the notice
    // that the configuration was saved.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>Tervio Access Into Zone</TITLE>")) << r.out;
    EXPECT_FALSE(r.has("Unauthorized"));
    // Exactly one red notice bar appears, the one for the saved configuration.
    EXPECT_EQ(countOf(r.out, "bgcolor=\"#FF0000\""), 1);
    EXPECT_TRUE(r.has("<font color=\"Black\"> Configuration saved </font>"));
    EXPECT_EQ(countOf(r.out, "Content-type:"), 1);
    // Saving the configuration writes no event.
    EXPECT_FALSE(in.exists(in.dataFile("tervio.log")));
    // And it logs in.
    EXPECT_TRUE(in.admin({{"heslo", "mirtel"}}).has("<TITLE>List of Campaigns</TITLE>"));
}

TEST(ConfForm, EmptyDataDirectoryIsRefusedAndNothingWritten) {
    // The empty data directory is tried both on first run and by a logged-in administrator.
    for (bool firstRun : {true, false}) {
        SCOPED_TRACE(firstRun ? "first run" : "normal mode");
        Instance in(!firstRun);
        if (!firstRun) in.init();
        // Whatever configuration existed before must survive unchanged.
        const bool hadConf = in.exists(in.dir() / "tervio.conf");
        const std::string conf = hadConf ? in.readFile(in.dir() / "tervio.conf") : "";
        Fields f = confFields("");
        f.push_back({"heslo_zmenit", "on"});
        f.push_back({"heslo1", "new"});
        f.push_back({"heslo2", "new"});
        // The first-run request needs the form name, the special action and the setup code added
        // by hand, while the normal-mode one goes through asAdmin.
        CgiResult r = firstRun ? in.admin([&] {
            Fields g = f;
            g.push_back({"tvHideForm", "tvFrConf"});
            g.push_back({"tvHideSpecial", "save"});
            g.push_back({"setup_code", in.setupCode()});
            return g;
        }())
                               : in.asAdmin("tvFrConf", f, "save");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("Error: Directory doesn't exist or nothing can be recorded in it:\n")) << r.out;
        EXPECT_EQ(in.exists(in.dir() / "tervio.conf"), hadConf);
        if (hadConf) {
            EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"), conf);
            EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
        }
        // An empty directory with the separator appended would name the filesystem root, so
        // neither the temporary file nor the password file may appear there.
        EXPECT_FALSE(std::filesystem::exists("/tmp.tmp"));
        EXPECT_FALSE(std::filesystem::exists("/pass.adm"));
    }
}

TEST(ConfForm, LineEndsInSettingsBecomeSpaces) {
    Instance in;
    in.init();
    Fields f = confFields("./data/\n");
    // Three settings get embedded line ends, and the data directory gets a trailing newline.
    for (auto& [name, value] : f) {
        if (name == "tvIniTextPred") value = "<p>\r\nx";
        if (name == "tvIniGeneralUrl") value = "http://a/\nb\rc";
        if (name == "tvIniTvklikPath") value = "\n/cgi-bin/tvklik";
    }
    CgiResult r = in.asAdmin("tvFrConf", f, "save");
    EXPECT_EQ(r.status, 1) << r.out;  // the data directory "./data/ /" does not exist
    // f[0] is tvIniPathData, the first field confFields returns.
    f[0].second = "./data/";
    r = in.asAdmin("tvFrConf", f, "save");
    EXPECT_EQ(r.status, 0) << r.out;
    // Fourteen lines, every setting on its own.
    EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"),
              "# Configuration file for Tervio [NOT EDIT!!!!]\n1\n./data/\n<p> x\n</p>\n<b>backup</b>\n"
              "http://a/ b c\n0\n /cgi-bin/tvklik\n\n\n/help.html\n\nhttp://img/\n");
}

TEST(ConfForm, AdministratorChangesThePasswordAndStaysLoggedIn) {
    Instance in;
    in.init();
    Fields f = confFields("./data/");
    f.push_back({"heslo_zmenit", "on"});
    f.push_back({"heslo1", "secret"});
    f.push_back({"heslo2", "secret"});
    // With heslo_zmenit ticked and matching passwords, the save changes the administrator
    // password.
    CgiResult r = in.asAdmin("tvFrConf", f, "save");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>List of Campaigns</TITLE>"));
    // The session goes on; the password is stored as a hash.
    EXPECT_TRUE(hiddenPass(r.out).starts_with("s1.")) << r.out;
    EXPECT_TRUE(in.readFile(in.dataFile("pass.adm")).starts_with("$y$"));
    EXPECT_TRUE(passwordMatches("secret", in.readFile(in.dataFile("pass.adm"))));
    // The old password no longer logs in; the new one does.
    in.forgetTokens();
    EXPECT_EQ(in.token("administrator", "mirtel"), "");
    EXPECT_EQ(in.asAdmin("tvFrSeznam", {}, "", "secret").status, 0);
}

TEST(ConfForm, RefusedPasswordsSaveNothing) {
    // When the passwords differ and the first is empty, both messages appear back to back, as the
    // third case shows.
    struct { std::string h1, h2, message; } cases[] = {
        {"a", "b", "Passwords don't match"},
        {"", "", "Password was not inserted"},
        {"", "x", "Passwords don't matchPassword was not inserted"},
    };
    for (const auto& c : cases) {
        Instance in;
        in.init();
        std::string conf = in.readFile(in.dir() / "tervio.conf");
        Fields f = confFields("./data/");
        // A second tvIniTextPred field carries "typed". The refused save must redisplay the stored
        // settings, not what was submitted.
        f.push_back({"tvIniTextPred", "typed"});
        f.push_back({"heslo_zmenit", "on"});
        f.push_back({"heslo1", c.h1});
        f.push_back({"heslo2", c.h2});
        CgiResult r = in.asAdmin("tvFrConf", f, "save");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("<font color=\"Black\"> " + c.message + " </font>")) << c.message;
        EXPECT_FALSE(r.has("value=\"typed\""));  // the stored settings are shown
        EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"), conf);
        EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
        EXPECT_FALSE(in.exists(in.dataFile("tmp.tmp")));
    }
}

TEST(ConfForm, PasswordUntouchedWithoutTheTickAndFlagsWrittenAsDigits) {
    Instance in;
    in.init();
    Fields f = confFields("./data/");
    // Removes tvIniCookies, the last field, so cookies are unticked.
    f.pop_back();  // cookies unticked
    f.push_back({"tvIniHttpHl", "on"});
    // Passwords are filled in, but heslo_zmenit is not ticked, so they must be ignored.
    f.push_back({"heslo1", "x"});
    f.push_back({"heslo2", "x"});
    CgiResult r = in.asAdmin("tvFrConf", f, "save");
    EXPECT_EQ(r.status, 0);
    std::string conf = in.readFile(in.dir() / "tervio.conf");
    // The two characters after the header line are the cookies flag, written as "0", and its
    // newline.
    EXPECT_EQ(conf.substr(conf.find('\n') + 1, 2), "0\n");
    // The ticked tvIniHttpHl shows as "1" on the line after the backup URL.
    EXPECT_NE(conf.find("http://backup/\n1\n"), std::string::npos);
    EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
}

TEST(ConfForm, OnlyTheAdministratorMaySaveOrSee) {
    Instance in;
    in.init();
    // Zone z1 is stored with the same digest that the first set of credentials sends.
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\n");
    std::string conf = in.readFile(in.dir() / "tervio.conf");
    // The three sets are a valid zone session, the administrator with a wrong digest, and no
    // credentials at all.
    Fields creds[] = {
        {{"tvHideUser", "z1"}, {"tvHidePass", zakodHeslo2("zp")}},
        {{"tvHideUser", "administrator"}, {"tvHidePass", "123"}},
        {},
    };
    for (const Fields& c : creds) {
        // Each set is tried both saving and only viewing, six requests in all.
        for (const char* special : {"save", ""}) {
            Fields f = confFields("./data/");
            f.insert(f.end(), c.begin(), c.end());
            f.push_back({"tvHideForm", "tvFrConf"});
            f.push_back({"tvHideSpecial", special});
            f.push_back({"heslo_zmenit", "on"});
            f.push_back({"heslo1", "evil"});
            f.push_back({"heslo2", "evil"});
            CgiResult r = in.admin(f);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n"));
            EXPECT_FALSE(r.has("name=\"heslo1\""));
            // The refusal is the whole answer: one header block.
            EXPECT_EQ(countOf(r.out, "Content-type:"), 1) << r.out;
            EXPECT_EQ(r.out.rfind("Content-type: text/html\n", 0), 0u);
        }
    }
    EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"), conf);
    EXPECT_TRUE(passwordMatches("mirtel", in.readFile(in.dataFile("pass.adm"))));
}

TEST(ConfForm, NormalModeShowsTheFormWithProposalAndButtons) {
    Instance in;
    in.writeConf({{9, ""}});
    CgiResult r = in.asAdmin("tvFrConf");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has(cp1250("<tr><td>Adresář datových souborů: </td>")));
    EXPECT_TRUE(r.has("name=\"tvIniTvklikPath\" size=\"50\" maxlength=\"255\" value=\"/cgi-bin/tvklik.exe\""));
    EXPECT_TRUE(r.has("Back to the List of Campaigns"));
    EXPECT_TRUE(r.has("<input type=\"Submit\" value=\"Null Daily Display\">\n"));
    EXPECT_TRUE(r.has("Backup data<input type=\"Checkbox\" name=\"backup_data\" checked>\n"));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"tvHideSpecial\" value=\"save\">\n"));
    EXPECT_TRUE(r.has("#tvConf\""));
    // Stored values are escaped inside the value attributes.
    in.writeConf({{4, "<a href=\"x\">"}});
    r = in.asAdmin("tvFrConf");
    EXPECT_TRUE(r.has("value=\"&lt;a href=&quot;x&quot;&gt;\""));
}

TEST(ConfForm, UnwritableDataDirectoryIsFatalAndSavesNothing) {
    Instance in;
    in.init();
    std::string conf = in.readFile(in.dir() / "tervio.conf");
    CgiResult r = in.asAdmin("tvFrConf", confFields("./nowhere"), "save");
    EXPECT_EQ(r.status, 1);
    // "./nowhere" is named with a slash appended.
    EXPECT_TRUE(r.has("Error: Directory doesn't exist or nothing can be recorded in it:./nowhere/\n"));
    EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"), conf);
}

// --- Login and access -----------------------------------------------------------

TEST(Login, Outcomes) {
    Instance in;
    in.init();
    // z1 has a proper line. "notab" has no tab, so its name and digest run together and no zone
    // named notab exists.
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\nnotab" + zakodHeslo2("x") + "\n");
    // Each case sends a password and a zone under a given QUERY_STRING. Only the exact
    // "administrator" opens the administrator login, so "Administrator" gets the zone page. An
    // empty zone with the default password also logs in as administrator.
    struct Case {
        std::string query, zone, password;
        std::string title;  // page title, or the list when it logs in
        std::string message;
        bool zoneField;
    } cases[] = {
        {"administrator", "", "mirtel", "List of Campaigns", "", false},
        {"", "", "mirtel", "List of Campaigns", "", false},
        {"", "z1", "zp", "List of Campaigns", "", false},
        {"administrator", "", "bad", "Tervio Access for Administrator", "Inserted password is incorrect", false},
        {"", "z1", "bad", "Tervio Access Into Zone", "Inserted password is incorrect", true},
        {"", "notab", "x", "Tervio Access Into Zone", "Inserted password is incorrect", true},
        {"Administrator", "", "", "Tervio Access Into Zone", "", true},
        {"administrator", "", "", "Tervio Access for Administrator", "", false},
    };
    for (const Case& c : cases) {
        CgiResult r = in.admin({{"heslo", c.password}, {"login_zona", c.zone}}, {{"QUERY_STRING", c.query}});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.has("<TITLE>" + c.title + "</TITLE>")) << c.zone << "/" << c.password << r.out;
        if (c.title != "List of Campaigns") {
            // A red bar appears exactly when an error message is expected, so an empty password
            // gives the bare login page.
            EXPECT_EQ(r.has("bgcolor=\"#FF0000\""), !c.message.empty()) << c.password;
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(r.has(c.message));
        }
        if (c.title != "List of Campaigns") {
            EXPECT_EQ(r.has("name=\"login_zona\""), c.zoneField);
        }
    }
    // The three refused passwords, one line each, in the log of the logins.
    std::string log = in.readFile(in.dataFile(LOGIN_LOG));
    // Only three refusals are logged (bad administrator, bad z1 and notab); the empty-password
    // cases log nothing.
    EXPECT_EQ(countOf(log, "\n"), 3) << log;
    EXPECT_EQ(countOf(log, "     LOGIN\tFailed login: administrator\t127.0.0.1\n"), 1) << log;
    EXPECT_EQ(countOf(log, "     LOGIN\tFailed login: z1\t127.0.0.1\n"), 1) << log;
    EXPECT_EQ(countOf(log, "     LOGIN\tFailed login: notab\t127.0.0.1\n"), 1) << log;
}

TEST(Login, ZoneNamesAreTakenOnlyWhole) {
    Instance in;
    in.init();
    // "north" has a name and a password field, "south" has a name and no tab, and "\tlead" has an
    // empty name.
    in.writeFile(in.dataFile("zony.dat"), "north\t123\nsouth\n\tlead\n");
    // Points the in-process tvIniPathData at the instance's data directory, with a trailing slash,
    // so the direct calls read this file.
    copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
    // dobryNazevZony is expected to return 1 for a whole first field, 0 for a prefix, a suffix, a
    // password field or text after an empty name, and 3 for an empty name.
    struct { const char* name; int result; } cases[] = {
        {"north", 1}, {"south", 1}, {"no", 0}, {"nort", 0}, {"orth", 0}, {"123", 0}, {"lead", 0}, {"", 3},
    };
    for (auto c : cases) EXPECT_EQ(dobryNazevZony(c.name), c.result) << c.name;
    // With the file gone, the expected result is 2.
    std::filesystem::remove(in.dataFile("zony.dat"));
    EXPECT_EQ(dobryNazevZony("north"), 2);
}

// The login and the zone page read a zone line by one rule: a zone logs in
// with exactly the password whose digest the zone page finds for it.
TEST(Login, LoginAndZonePageReadALineAlike) {
    Instance in;
    in.init();
    const std::string a = zakodHeslo2("a"), b = zakodHeslo2("b"), c = zakodHeslo2("c"), d = zakodHeslo2("d");
    // north has an empty second field before its digest, lead has an empty name, south has an
    // extra trailing field, and a 260-character name ends the file.
    in.writeFile(in.dataFile("zony.dat"),
                 "north\t\t" + a + "\n\tlead\t" + b + "\nsouth\t" + c + "\tx\n" + std::string(260, 'w') + "\t" + d + "\n");
    copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
    // Only south logs in: north's digest sits in the third field, and lead has no name.
    struct { const char* zone; const char* password; bool logsIn; } cases[] = {
        {"north", "a", false}, {"north", "", false}, {"lead", "b", false}, {"south", "c", true},
    };
    for (auto k : cases) {
        SCOPED_TRACE(std::string(k.zone) + " / " + k.password);
        // tvHesloZony writes the stored digest into this 256-byte buffer and returns 1 when it
        // finds the zone.
        char stored[256];
        const bool found = tvHesloZony(k.zone, stored, sizeof stored) == 1;
        // kontrolaHesla returning 0 means a login. That must happen exactly when the zone page
        // finds a non-empty digest equal to that of the typed password.
        EXPECT_EQ(kontrolaHesla(k.password, k.zone) == 0, k.logsIn);
        EXPECT_EQ(found && stored[0] && std::string(stored) == zakodHeslo2(k.password), k.logsIn);
    }
}

TEST(Login, UnreadablePasswordFileAcceptsOnlyTheDefault) {
    Instance in;
    in.init();
    std::filesystem::remove(in.dataFile("pass.adm"));
    std::filesystem::create_directory(in.dataFile("pass.adm"));  // opens, cannot be read
    CgiResult ok = in.admin({{"heslo", "mirtel"}}, {{"QUERY_STRING", "administrator"}});
    // With the file unreadable, the default password still logs in.
    EXPECT_TRUE(ok.has("<TITLE>List of Campaigns</TITLE>")) << ok.out;
    CgiResult bad = in.admin({{"heslo", "other"}});
    // A different password gets a notice naming the default, on the administrator page without the
    // zone field.
    EXPECT_TRUE(bad.has("List of passwords was not found, password of an administrator is [mirtel]"));
    EXPECT_FALSE(bad.has("name=\"login_zona\""));
}

TEST(Login, RemovedPasswordFileIsRecreatedWithTheDefault) {
    Instance in;
    in.init();
    std::filesystem::remove(in.dataFile("pass.adm"));
    // After removal, a wrong password is only refused, and the default works again.
    CgiResult bad = in.admin({{"heslo", "other"}});
    EXPECT_TRUE(bad.has("Inserted password is incorrect"));
    EXPECT_TRUE(in.admin({{"heslo", "mirtel"}}).has("<TITLE>List of Campaigns</TITLE>"));
}

TEST(Access, WrongDigestOnAProtectedPageIsRefusedAndLogged) {
    Instance in;
    in.init();
    for (const char* form : {"tvFrSeznam", "tvSeznamBaneru"}) {
        // The user name is right, but the digest matches nothing.
        CgiResult r = in.admin({{"tvHideForm", form}, {"tvHideUser", "administrator"}, {"tvHidePass", "1"}});
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n"));
        EXPECT_FALSE(r.has("List of"));
    }
    // Each refused request writes one ERROR event, two in all.
    EXPECT_EQ(countedEvents(logOf(in), "ERROR"), 2) << logOf(in);
}
