// Guessing passwords: failed logins and credential checks per address, the
// refusal after too many, the failure record, the log of the failed logins
// and the bounded event log,
// through the built tervio binary.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "admin/front/tervio.h"
#include "common/event_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/events.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// A second address, distinct from the loopback address that login() uses by default, so that its
// failures and logins are counted separately from those of 127.0.0.1.
const std::string OTHER_ADDRESS = "10.0.0.2";

// Counts every occurrence, overlapping ones included, because each search restarts one character
// past the last match: "aaa" holds "aa" twice; counting "\n" gives the number of lines.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Reads a data file, or gives "" when it does not exist, so a test can expect an empty log when
// nothing was written; by default it reads the event log.
std::string logOf(const Instance& in, const char* name = TERVIO_LOG) {
    return in.exists(in.dataFile(name)) ? in.readFile(in.dataFile(name)) : "";
}

// Posts only a password on the administrator's login form, from the given address, so failures are
// recorded against that address and the user administrator.
CgiResult login(const Instance& in, const std::string& password, const std::string& address = "127.0.0.1") {
    return in.admin({{"heslo", password}}, {{"QUERY_STRING", "administrator"}, {"REMOTE_ADDR", address}});
}

// Success is recognised by the campaign list page that a login leads to.
bool loggedIn(const CgiResult& r) { return r.has("<TITLE>List of Campaigns</TITLE>"); }

// Plural wording only; the test for expiring failures builds the one-minute, singular form itself.
std::string refusal(int minutes) {
    return "Error: Too many failed logins from this address; try again in " + std::to_string(minutes) +
           " minutes\n";
}

// logins.dat lines: `count` failures of `user` from `address`, `age` seconds ago.
std::string failures(const std::string& address, int count, long age, const std::string& user = "administrator") {
    std::string out;
    // The clock is read for each line, so every line lies `age` seconds in the past; an age of the
    // window plus one puts a line just outside it.
    for (int i = 0; i < count; ++i)
        out += address + "\t" + user + "\t" + std::to_string(static_cast<long>(std::time(nullptr)) - age) + "\n";
    return out;
}

}  // namespace

TEST(LoginGuard, TenFailuresRefuseTheAddressForTheWindow) {
    Instance in;
    in.init();
    // A zone with the password zp, so that the zone login at the end has a zone to log into.
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\n");
    // Up to the limit, each failure still gets the ordinary wrong-password page with status 0, not
    // a refusal.
    for (int i = 0; i < LOGIN_FAILURE_LIMIT; ++i) {
        CgiResult r = login(in, "guess" + std::to_string(i));
        ASSERT_EQ(r.status, 0);
        ASSERT_TRUE(r.has("Inserted password is incorrect")) << i << r.out;
    }
    // Each failure is logged once, in the log of the logins.
    EXPECT_EQ(countOf(logOf(in, LOGIN_LOG), "\n"), LOGIN_FAILURE_LIMIT);
    EXPECT_EQ(countOf(logOf(in, LOGIN_LOG), "     LOGIN\tFailed login: administrator\t127.0.0.1\n"),
              LOGIN_FAILURE_LIMIT);
    // Failed logins go to the log of the logins only; the event log stays empty.
    EXPECT_EQ(logOf(in), "");

    // The right password, a protected page and an action without a session:
    // all refused, and nothing of them done.
    const std::string zones = in.readFile(in.dataFile("zony.dat"));
    // Refused are the right password, a page with a valid session, an action that would add a
    // zone, and even the empty login page.
    std::vector<CgiResult> refused = {
        login(in, DEFAULT_PASSWORD),
        in.asAdmin("tvFrSeznam"),
        in.asAdmin("tvFrZony", {{"edit_zonu", "*New Zone*"}, {"name_new", "added"}, {"heslo", "p"}}, "editace"),
        in.admin({}),
    };
    for (const CgiResult& r : refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.has("<TITLE>Error</TITLE>"));
        EXPECT_TRUE(r.has(refusal(10))) << r.out;
        // A single Content-type header shows the refusal is the whole answer, not printed after
        // another page.
        EXPECT_EQ(countOf(r.out, "Content-type:"), 1);
        EXPECT_FALSE(r.has("List of"));
    }
    // The zone file is unchanged, so the refused action added no zone.
    EXPECT_EQ(in.readFile(in.dataFile("zony.dat")), zones);

    // Another address is not affected, nor another user from this one.
    EXPECT_TRUE(loggedIn(login(in, DEFAULT_PASSWORD, OTHER_ADDRESS)));
    EXPECT_TRUE(loggedIn(in.admin({{"heslo", "zp"}, {"login_zona", "z1"}})));
}

// Forged credentials posted with a protected form count towards the same limit as wrong passwords;
// the forms alternate so that more than one page is checked.
TEST(LoginGuard, WrongDigestsOnProtectedPagesCount) {
    Instance in;
    in.init();
    for (int i = 0; i < LOGIN_FAILURE_LIMIT; ++i) {
        CgiResult r = in.admin({{"tvHideForm", i % 2 ? "tvFrSeznam" : "tvFrConf"}, {"tvHideUser", "administrator"},
                                {"tvHidePass", zakodHeslo2(("guess" + std::to_string(i)).c_str())}});
        ASSERT_EQ(r.status, 1);
        ASSERT_TRUE(r.has("Error: Unauthorized Access Into the System\n"));
    }
    // One event for each failed check, the refusal's own.
    EXPECT_EQ(countedEvents(logOf(in), "ERROR"), LOGIN_FAILURE_LIMIT);
    // After those checks even the right password is refused.
    CgiResult r = login(in, DEFAULT_PASSWORD);
    EXPECT_TRUE(r.has(refusal(10))) << r.out;
    EXPECT_FALSE(loggedIn(r));
}

// Twice the limit of valid sessions and empty login pages must leave the record absent or empty.
TEST(LoginGuard, ValidCredentialsAndEmptyLoginPagesDoNotCount) {
    Instance in;
    in.init();
    for (int i = 0; i < 2 * LOGIN_FAILURE_LIMIT; ++i) {
        ASSERT_EQ(in.asAdmin("tvFrSeznam").status, 0);
        ASSERT_EQ(in.admin({}).status, 0);
    }
    // A login counts its attempt first and takes it back when it succeeds.
    EXPECT_TRUE(!in.exists(in.dataFile(LOGIN_RECORD)) || in.readFile(in.dataFile(LOGIN_RECORD)).empty());
    EXPECT_TRUE(loggedIn(login(in, DEFAULT_PASSWORD)));
}

// The cases share one instance; each overwrites the record and then logs in with the right
// password.
TEST(LoginGuard, FailuresOutsideTheWindowAreForgotten) {
    Instance in;
    in.init();
    const long window = LOGIN_WINDOW_SECONDS;
    struct {
        const char* what;
        std::string record;
        // 50 seconds left in the window give a 1-minute refusal, so a part of a minute counts as a
        // whole one; the oldest of the newest LOGIN_FAILURE_LIMIT failures sets how long the
        // refusal lasts, and the older single failure is ignored.
        int minutes;  // of the refusal; 0: logs in
    } cases[] = {
        {"all older than the window", failures("127.0.0.1", 20, window + 1), 0},
        {"one too few inside", failures("127.0.0.1", 5, window + 1) + failures("127.0.0.1", 9, 10), 0},
        {"the limit inside", failures("127.0.0.1", LOGIN_FAILURE_LIMIT, window - 50), 1},
        {"the oldest of the newest ten decides",
         failures("127.0.0.1", 1, window - 30) + failures("127.0.0.1", LOGIN_FAILURE_LIMIT, 270), 6},
        {"other addresses only", failures(OTHER_ADDRESS, 30, 5), 0},
        {"unreadable lines", "127.0.0.1\n\t\n127.0.0.1\tadministrator\tx\n" + failures("127.0.0.1", 9, 5), 0},
        {"other users only", failures("127.0.0.1", 30, 5, "z1"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        in.writeFile(in.dataFile(LOGIN_RECORD), c.record);
        CgiResult r = login(in, DEFAULT_PASSWORD);
        if (c.minutes == 0) {
            EXPECT_TRUE(loggedIn(r)) << r.out;
        } else {
            std::string text = "Error: Too many failed logins from this address; try again in " +
                               std::to_string(c.minutes) + (c.minutes == 1 ? " minute\n" : " minutes\n");
            EXPECT_TRUE(r.has(text)) << r.out;
        }
    }
}

TEST(LoginGuard, RecordIsPrunedAndBounded) {
    Instance in;
    in.init();
    const long window = LOGIN_WINDOW_SECONDS;
    // Expired lines go; one address keeps no more than the limit.
    in.writeFile(in.dataFile(LOGIN_RECORD), failures("10.0.0.9", 3, window + 5) + failures("10.0.0.8", 25, 5));
    login(in, "bad");
    std::string record = in.readFile(in.dataFile(LOGIN_RECORD));
    EXPECT_EQ(countOf(record, "10.0.0.9\t"), 0);
    EXPECT_EQ(countOf(record, "10.0.0.8\t"), LOGIN_FAILURE_LIMIT);
    EXPECT_EQ(countOf(record, "127.0.0.1\t"), 1);

    // A flood from many addresses cannot grow it without limit; the newest stays.
    std::string flood;
    for (int i = 0; i < 30000; ++i) flood += failures("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), 1, 5);
    in.writeFile(in.dataFile(LOGIN_RECORD), flood);
    login(in, "bad", OTHER_ADDRESS);
    record = in.readFile(in.dataFile(LOGIN_RECORD));
    // At most 10000 lines survive, and the newest failure, from OTHER_ADDRESS, is among them.
    EXPECT_LE(countOf(record, "\n"), 10000);
    EXPECT_EQ(countOf(record, OTHER_ADDRESS + "\t"), 1);
    // An address cannot break the record's lines.
    login(in, "bad", "1.2.3.4\t99\n5.6.7.8");
    record = in.readFile(in.dataFile(LOGIN_RECORD));
    EXPECT_EQ(countOf(record, "1.2.3.4 99 5.6.7.8\t"), 1);
}

TEST(LoginGuard, ZoneNameInTheLogCannotForgeLines) {
    Instance in;
    in.init();
    // The tab and the CR LF pair in the zone name end up as single spaces, so one line is logged
    // and no ERROR line is forged.
    CgiResult r = in.admin({{"heslo", "bad"}, {"login_zona", "z\tx\r\n1\tERROR"}});
    EXPECT_TRUE(r.has("Inserted password is incorrect"));
    std::string log = logOf(in, LOGIN_LOG);
    EXPECT_EQ(countOf(log, "\n"), 1) << log;
    EXPECT_NE(log.find("     LOGIN\tFailed login: z x 1 ERROR\t127.0.0.1\n"), std::string::npos) << log;
}

// Each case gets a fresh instance, and a request with a bad password adds one ERROR event to a log
// of the given size.
TEST(EventLog, RotatesBeforeItWouldPassItsSize) {
    struct {
        const char* what;
        unsigned long long size;  // of the log before
        bool rotated;
    } cases[] = {
        {"room for the line", TERVIO_LOG_MAX_BYTES - 200, false},
        {"no room for the line", TERVIO_LOG_MAX_BYTES - 10, true},
        {"already past the size", TERVIO_LOG_MAX_BYTES + 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.init();
        const fs::path log = in.dataFile(TERVIO_LOG), older = in.dataFile(std::string(TERVIO_LOG) + ".1");
        in.writeFile(older, "the rotation before\n");
        in.writeFile(log, "first line\n");
        // Zero bytes pad the file to the case's size; "first line" stays at its start.
        fs::resize_file(log, c.size);
        CgiResult r = in.asAdmin("tvFrSeznam", {}, "", "bad");
        ASSERT_TRUE(r.has("Error: Unauthorized Access Into the System"));
        if (c.rotated) {
            // When rotated, the whole old log, at its full size, replaces the previous rotation,
            // and the new log holds only the new event.
            EXPECT_EQ(fs::file_size(older), c.size);
            EXPECT_EQ(in.readFile(older).substr(0, 11), "first line\n");
            std::string fresh = in.readFile(log);
            EXPECT_EQ(countOf(fresh, "\n"), 1);
            EXPECT_NE(fresh.find("ERROR\tUnauthorized Access Into the System \t"), std::string::npos);
        } else {
            EXPECT_EQ(in.readFile(older), "the rotation before\n");
            // Without rotation the event is appended, and the log still does not pass
            // TERVIO_LOG_MAX_BYTES.
            EXPECT_GT(fs::file_size(log), c.size);
            EXPECT_LE(fs::file_size(log), TERVIO_LOG_MAX_BYTES);
        }
    }
}
