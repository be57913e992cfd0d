// The event logs: a repeat within a second is counted on the line already
// written, exactly across processes; the failed logins have a log of their
// own that no flood of other events rotates away.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "admin/front/tervio.h"
#include "common/event_log.h"
#include "common/settings.h"
#include "tests/campaign_fixtures.h"
#include "tests/events.h"
#include "tests/harness.h"

using namespace tvtest;

static_assert(LOGIN_LOG_KEEP_SECONDS >= LOGIN_WINDOW_SECONDS, "failed logins outlive the guard's window");

namespace {

std::vector<std::string> logLines(const Instance& in, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream text(in.exists(in.dataFile(name)) ? in.readFile(in.dataFile(name)) : "");
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
}

}  // namespace

// Two events alternating within one second: a line each, counted exactly;
// the next second begins new lines.
TEST(EventLog, RepeatsWithinASecondAreCountedOnTheirLine) {
    Instance in;
    const std::string dir = in.data().string() + "/";
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 5) << "the clock kept crossing a second";
        fs::remove(in.dataFile(TERVIO_LOG));
        const std::time_t second = std::time(nullptr);
        for (int i = 0; i < 4; ++i) {
            saveEvent(dir, "ERROR", "Store down:", "unix:/x", "10.0.0.1");
            if (i < 2) saveEvent(dir, "ERROR", "Not open file", "./data/a.hit", "10.0.0.2");
        }
        if (std::time(nullptr) != second) continue;
        std::vector<std::string> lines = logLines(in, TERVIO_LOG);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].ends_with("ERROR\tStore down: unix:/x (repeated 3 times)\t10.0.0.1")) << lines[0];
        EXPECT_TRUE(lines[1].ends_with("ERROR\tNot open file ./data/a.hit (repeated 1 times)\t10.0.0.2")) << lines[1];
        break;
    }
    const std::time_t now = std::time(nullptr);
    while (std::time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    saveEvent(dir, "ERROR", "Store down:", "unix:/x", "10.0.0.3");
    std::vector<std::string> lines = logLines(in, TERVIO_LOG);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with("ERROR\tStore down: unix:/x\t10.0.0.3")) << lines[2];
    EXPECT_EQ(countedEvents(in.readFile(in.dataFile(TERVIO_LOG)), "ERROR"), 7);
}

// A store outage under load: displays through CGI programs and a FastCGI
// worker at once, each logging the unreachable store; the log holds at most
// one line per second, and the counts add up to every display.
TEST(EventLog, StoreOutageUnderLoadIsCountedNotRepeated) {
    Instance in;
    in.writeConf({{6, "<b>backup</b>"}});
    in.init();
    const Env env = {{"TERVIO_STORE", "unix:" + (in.dir() / "no-server.sock").string()}, {"QUERY_STRING", "page=x"}};
    std::atomic<int> answered{0}, failures{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> load;
    for (int t = 0; t < 6; ++t)
        load.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                CgiResult r = t < 2 ? in.fastcgi(tvbannerBin(), env) : in.run(tvbannerBin(), env);
                if (r.status == 0 && r.has("<b>backup</b>")) ++answered;
                else ++failures;
            }
        });
    for (auto& t : load) t.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(answered, 240);
    const std::string log = in.readFile(in.dataFile(TERVIO_LOG));
    EXPECT_EQ(countedEvents(log, "ERROR"), 240) << log;
    // One line per event and second, whatever the machine's speed...
    std::set<std::string> events;
    for (const std::string& line : logLines(in, TERVIO_LOG)) {
        const std::size_t repeated = line.rfind(" (repeated ");
        const std::size_t address = line.rfind('\t');
        const std::string event = repeated == std::string::npos ? line.substr(0, address) : line.substr(0, repeated);
        EXPECT_TRUE(events.insert(event).second) << "written twice in one second: " << event << "\n" << log;
    }
    // ... so a bounded number of lines for the whole outage.
    EXPECT_LE(static_cast<long>(events.size()), 2 * (seconds + 2)) << log;
}

// Failed logins go to logins.log, not into the event log; a full event log
// rotates without them, and logins.log rotates only when what it would
// throw away is older than the guard's window.
TEST(EventLog, FailedLoginsHaveTheirOwnLog) {
    Instance in;
    in.init();
    const Fields wrong = {{"heslo", "wrong"}};
    ASSERT_EQ(in.admin(wrong).status, 0);
    std::vector<std::string> logins = logLines(in, LOGIN_LOG);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].find("LOGIN\tFailed login: administrator\t127.0.0.1"), std::string::npos) << logins[0];
    EXPECT_EQ(logLines(in, TERVIO_LOG).size(), 0u);

    // A flood of errors fills and rotates the event log.
    in.writeFile(in.dataFile(TERVIO_LOG), std::string(TERVIO_LOG_MAX_BYTES - 10, 'x') + "\n");
    CgiResult refused = in.admin({{"tvHideForm", "tvFrSeznam"}, {"tvHideUser", "administrator"},
                                  {"tvHidePass", "not-a-session"}});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(in.exists(in.dataFile(std::string(TERVIO_LOG) + ".1")));
    EXPECT_EQ(logLines(in, LOGIN_LOG).size(), 1u);

    // logins.log past its size, its older part written a moment ago: kept.
    const std::string older = "older failed logins\n";
    in.writeFile(in.dataFile(std::string(LOGIN_LOG) + ".1"), older);
    const std::string full = std::string(LOGIN_LOG_MAX_BYTES, 'y') + "\n";
    in.writeFile(in.dataFile(LOGIN_LOG), full);
    in.forgetFailedLogins();
    ASSERT_EQ(in.admin(wrong).status, 0);
    EXPECT_EQ(in.readFile(in.dataFile(std::string(LOGIN_LOG) + ".1")), older);
    EXPECT_TRUE(in.readFile(in.dataFile(LOGIN_LOG)).starts_with(full));

    // The older part past the window: the rotation may drop it now.
    const auto dayAndMore = std::chrono::seconds(LOGIN_LOG_KEEP_SECONDS + 60);
    fs::last_write_time(in.dataFile(std::string(LOGIN_LOG) + ".1"), fs::file_time_type::clock::now() - dayAndMore);
    ASSERT_EQ(in.admin(wrong).status, 0);
    EXPECT_TRUE(in.readFile(in.dataFile(std::string(LOGIN_LOG) + ".1")).starts_with(full));
    EXPECT_EQ(logLines(in, LOGIN_LOG).size(), 1u);
}
