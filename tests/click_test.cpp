// The click program tvklik, end to end through the built binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/nonssi_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"
#include "tests/click_window.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Tests of a successful click check that this event log never appears; tests of a failure check
// that it gains exactly one ERROR line.
const std::string LOG = "tervio.log";

// Runs the built tvklik as a CGI program with the query put into its environment. env is taken by
// value, so the caller's map stays as it was.
CgiResult click(const Instance& in, const std::string& query, Env env = {}) {
    env["QUERY_STRING"] = query;
    return in.run(tvklikBin(), env);
}

// The exact bytes of tvklik's answer, headers and closing blank line included. Tests compare the
// whole output, so any change to a header breaks all of them.
std::string redirect(const std::string& location) {
    return "Status: 302 Found\nExpires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\n"
           "Pragma: no-cache\nLocation: " + location + "\n\n";
}

// Each separator ends a field, so empty fields are kept. For example, "1\tC\t" gives {"1", "C",
// ""}, and text without a separator gives one field.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    out.push_back(text.substr(from));
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out = split(text, '\n');
    // Only the single empty piece after a final newline is dropped. "a\n" gives {"a"}, "" gives no
    // lines, and "a\n\n" keeps the empty second line, so blank lines still count.
    if (out.back().empty()) out.pop_back();  // the end of the last line
    return out;
}

// Every file below the instance directory with its bytes.
std::map<std::string, std::string> snapshot(const Instance& in) {
    std::map<std::string, std::string> files;
    // The walk is recursive and the keys are relative paths such as "data/shop.hit". Files outside
    // data/, such as tervio.conf or a wrapper script, are compared too.
    for (const auto& e : fs::recursive_directory_iterator(in.dir()))
        if (e.is_regular_file())
            files[fs::relative(e.path(), in.dir()).string()] = in.readFile(e.path());
    return files;
}

// Leaves the data directory writable by nobody but root, its files open to
// everybody, and returns the program to start: as root (who writes
// anywhere) tvklik run as nobody. "" when that cannot be arranged.
std::string withReadOnlyData(const Instance& in) {
    std::string program = tvklikBin();
    // Root ignores permission bits, so a read-only directory would stop nothing. The program is
    // instead wrapped in a script that runs tvklik as uid and gid 65534.
    if (::geteuid() == 0) {
        // The empty result tells the caller to skip the test.
        if (!fs::exists("/usr/bin/setpriv")) return "";
        program = (in.dir() / "as-nobody").string();
        in.writeFile(program, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                  tvklikBin() + "\n");
        // Others get read and execute on the script, so the unprivileged user can run it.
        fs::permissions(program, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::perms rx = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    // Read and search are added to the instance directory, so the unprivileged program can reach
    // tervio.conf and data/.
    fs::permissions(in.dir(), rx, fs::perm_options::add);
    // Each existing data file becomes readable and writable by all, so a file already present can
    // still be changed in place.
    for (const auto& e : fs::directory_iterator(in.data())) fs::permissions(e.path(), rw);
    // The data directory itself is set to read and search only. Creating, removing or renaming any
    // file in it then fails.
    fs::permissions(in.data(), rx);
    return program;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string nonSsiLine(int64_t t, const std::string& address, const std::string& campaign,
                       const std::string& page = "p") {
    return std::to_string(t) + "\t" + address + "\t" + campaign + "\t" + page + "\n";
}

// The campaign file as it must be after one click on record `index`.
std::string counted(std::vector<Kampan> records, int index) {
    // The records arrive by value, so the caller's copy keeps its counters. An index of -1 leaves
    // every counter as it is.
    if (index >= 0) ++records[static_cast<std::size_t>(index)].CelkemKlik;
    // The file is expected to hold the records' raw bytes, KAMPAN_SIZE per record and nothing
    // else.
    std::string bytes(records.size() * KAMPAN_SIZE, '\0');
    // The copy is skipped for an empty vector, whose data() need not point anywhere.
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// Checks one click line: type C, banner "-", number 0 and the processing time.
void expectClickLine(const std::string& line, const std::string& address, const std::string& page,
                     const std::string& referer, int64_t from, int64_t to) {
    // The fields are time, type, address, banner, number, page, duration and referer.
    std::vector<std::string> f = split(line, '\t');
    ASSERT_EQ(f.size(), 8u) << line;
    int64_t t = std::stoll(f[0]);
    EXPECT_GE(t, from);
    EXPECT_LE(t, to);
    EXPECT_EQ(f[1], "C");
    EXPECT_EQ(f[2], address);
    EXPECT_EQ(f[3], "-");
    EXPECT_EQ(f[4], "0");
    EXPECT_EQ(f[5], page);
    std::size_t dot = f[6].find('.');
    // The duration must show exactly six digits after the dot and then " s". For "0.000123 s" the
    // dot is at 1 and the size is 10 = 1 + 9.
    EXPECT_TRUE(dot != std::string::npos && f[6].size() == dot + 9 && f[6].ends_with(" s")) << f[6];
    EXPECT_EQ(f[7], referer);
}

}  // namespace

TEST(Click, RequestCases) {
    // Each case sets up one fresh instance and makes one request, then checks the redirect, the
    // campaign file, the hit logs and nonssi.log.
    struct Case {
        const char* what;
        std::vector<std::string> names;  // records, in file order
        std::string nonssi;              // nonssi.log, "" = no file
        std::string query;               // GET query ("" with post)
        std::string post;                // POST body
        int countedIndex;                // record that gets the click, -1 none
        std::string location, hitFile, page;  // hitFile "": no line anywhere
    };
    // Taken once before the cases, so display times such as t - 10800 are relative to the start of
    // the test.
    const int64_t t = now();
    const std::string me = "10.0.0.7";
    const std::string general = "http://general.example/";
    const std::string name49(49, 'n');
    const Case cases[] = {
        {"name and page", {"shop", "news"}, "", "qc=news&qspage=home", "", 1,
         "http://example.com/news", "news.hit", "home"},
        {"no page", {"shop"}, "", "qc=shop", "", 0, "http://example.com/shop", "shop.hit", "-"},
        {"empty page", {"shop"}, "", "qc=shop&qspage=", "", 0, "http://example.com/shop", "shop.hit", "-"},
        {"posted fields", {"shop"}, "", "", "qc=shop&qspage=side", 0, "http://example.com/shop",
         "shop.hit", "side"},
        {"no such campaign: the general address, no line", {"shop"}, "", "qc=nosuch&qspage=x", "", -1,
         general, "", "x"},
        {"case matters", {"shop"}, "", "qc=Shop", "", -1, general, "", "-"},
        {"exact, not a prefix", {"abc", "ab"}, "", "qc=ab", "", 1, "http://example.com/ab", "ab.hit", "-"},
        {"first of two alike", {"dup", "dup"}, "", "qc=dup", "", 0, "http://example.com/dup", "dup.hit", "-"},
        {"long values are cut", {name49}, "", "qc=" + name49 + "zzzz&qspage=" + std::string(30, 'p'), "",
         0, "http://example.com/" + name49, name49 + ".hit", std::string(19, 'p')},
        {"visitor's newest display: ties keep the earlier line", {"A", "B", "C"},
         nonSsiLine(100, me, "A") + nonSsiLine(300, me, "B") + nonSsiLine(300, me, "C") +
             nonSsiLine(400, "10.0.0.8", "A") + nonSsiLine(500, me + "0", "A"),
         "qspage=x", "", 1, "http://example.com/B", "B.hit", "x"},
        {"a three hours old display still counts", {"A", "B"},
         nonSsiLine(t - 10800, me, "B") + nonSsiLine(t - 60, "10.0.0.8", "A"), "", "", 1,
         "http://example.com/B", "B.hit", "-"},
        {"times of 0 or less never match", {"A"}, nonSsiLine(0, me, "A") + nonSsiLine(-5, me, "A"),
         "", "", -1, general, "", "-"},
        {"no display for the visitor", {"A"}, nonSsiLine(t, "10.0.0.8", "A"), "", "", -1, general, "", "-"},
        {"a display line cut short by a NUL names no campaign", {"A"},
         std::to_string(t) + "\t" + me + std::string(1, '\0') + "\tA\tp\n", "", "", -1, general, "", "-"},
        {"the administration's list of banners: redirect, no count, no line", {"A"}, "",
         "qc=A&qspage=LISTING", "", -1, "http://example.com/A", "", "-"},
        {"qc given: nonssi.log never read", {"A"}, "", "qc=A", "", 0, "http://example.com/A", "A.hit", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        // The general address written here is the location expected whenever no campaign is found.
        in.writeConf({{7, general}});
        std::vector<Kampan> records;
        for (const std::string& n : c.names) records.push_back(makeKampan(n));
        // The last record starts at 41. A click on another record must leave it there, and a click
        // on it must give 42.
        records.back().CelkemKlik = 41;
        in.writeRecords(records);
        if (!c.nonssi.empty()) in.writeFile(in.dataFile("nonssi.log"), c.nonssi);
        Env env = {{"REMOTE_ADDR", me}, {"HTTP_REFERER", "http://site.example/page?a=1"}};
        // Set only when non-empty, so the POST case runs without QUERY_STRING at all.
        if (!c.query.empty()) env["QUERY_STRING"] = c.query;
        int64_t before = now();
        CgiResult r = in.run(tvklikBin(), env, c.post);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, redirect(c.location));
        // The whole campaign file is compared, so a change to any byte of any record fails.
        EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), counted(records, c.countedIndex));
        std::vector<std::string> hitLogs;
        // A file named just ".hit" has no extension by filesystem rules, so it is matched by name.
        // It would appear for an empty campaign name.
        for (const auto& e : fs::directory_iterator(in.data()))
            if (e.path().extension() == ".hit" || e.path().filename() == ".hit") hitLogs.push_back(e.path().filename());
        EXPECT_FALSE(in.exists(in.dataFile(LOG)));
        if (!c.nonssi.empty()) {
            EXPECT_EQ(in.readFile(in.dataFile("nonssi.log")), c.nonssi);
        }
        // When no line is expected, no hit log may exist at all.
        if (c.hitFile.empty()) {
            EXPECT_EQ(hitLogs, std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(hitLogs, std::vector<std::string>{c.hitFile});
        std::vector<std::string> hit = lines(in.readFile(in.dataFile(c.hitFile)));
        ASSERT_EQ(hit.size(), 1u);
        // The logged time must fall between the moment before the run and the moment after it.
        expectClickLine(hit[0], me, c.page, "http://site.example/page?a=1", before, now());
    }
}

TEST(Click, MissingEnvironmentLogsEmptyFields) {
    Instance in;
    in.writeRecords({makeKampan("shop")});
    CgiResult r = click(in, "qc=shop", {{"REMOTE_ADDR", "\x01unset"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string hit = in.readFile(in.dataFile("shop.hit"));
    ASSERT_EQ(lines(hit).size(), 1u);
    // No address, no referer: the line ends with a TAB and the newline.
    EXPECT_TRUE(hit.ends_with(" s\t\n")) << hit;
    // Type C and an empty address, then banner "-", number 0 and the page "-".
    EXPECT_NE(hit.find("\tC\t\t-\t0\t-\t"), std::string::npos) << hit;
}

TEST(Click, CounterWraps) {
    Instance in;
    Kampan k = makeKampan("shop");
    // The largest 32-bit value. One click must wrap it to 0.
    k.CelkemKlik = 4294967295u;
    in.writeRecords({k});
    ASSERT_EQ(click(in, "qc=shop").status, 0);
    EXPECT_EQ(in.records()[0].CelkemKlik, 0u);
    // With the counter put back, the records must match byte for byte, so the click changed
    // nothing else in the record.
    Kampan rest = in.records()[0];
    rest.CelkemKlik = k.CelkemKlik;
    EXPECT_EQ(std::memcmp(&rest, &k, KAMPAN_SIZE), 0);
}

TEST(Click, TruncatedFileKeepsItsTail) {
    Instance in;
    std::vector<Kampan> records = {makeKampan("one"), makeKampan("two")};
    in.writeRecords(records);
    // A trailing piece that looks like the start of a record named "tail".
    Kampan tail = makeKampan("tail");
    // 700 bytes of a record, so the file no longer holds a whole number of records.
    std::string piece(reinterpret_cast<const char*>(&tail), 700);
    std::string whole = counted(records, -1) + piece;
    in.writeFile(in.dataFile("kampane.dat"), whole);

    // The partial record is never found by its name, and the file stays untouched.
    CgiResult r = click(in, "qc=tail");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, redirect("http://"));
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), whole);

    // The whole records before the piece are still counted, and the trailing piece survives byte
    // for byte.
    r = click(in, "qc=two");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, redirect("http://example.com/two"));
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), counted(records, 1) + piece);
}

TEST(Click, CampaignNameNeverLeavesTheDataDirectory) {
    // Each '.', '/' and non-printable byte becomes '_' in the hit log's name. "../../x" thus gives
    // six underscores and then "x.hit".
    struct Case { std::string qc, file; } cases[] = {
        {"../../x", "______x.hit"},
        {"../x", "___x.hit"},
        {"/etc/passwd", "_etc_passwd.hit"},
        {"a\x01\xFF" "b", "a__b.hit"},
        {"..", "__.hit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qc);
        Instance in;
        // A record carrying the raw name is still found by its exact name.
        in.writeRecords({makeKampan(c.qc)});
        // Taken over the whole instance, so a file written outside data/ would show up as new.
        std::map<std::string, std::string> before = snapshot(in);
        CgiResult r = click(in, "qc=" + urlEncode(c.qc));
        ASSERT_EQ(r.status, 0) << r.err;
        // The record's address still carries the raw name, and only the file name is changed.
        EXPECT_EQ(r.out, redirect("http://example.com/" + c.qc));
        std::map<std::string, std::string> after = snapshot(in);
        for (const auto& [path, bytes] : after) {
            if (before.count(path)) continue;
            // The only new files allowed are the renamed hit log and the lock file.
            EXPECT_TRUE(path == "data/" + c.file || path == "data/kampane.lck") << path;
        }
        EXPECT_EQ(lines(after["data/" + c.file]).size(), 1u);
        // Nothing may appear next to the instance directory either.
        EXPECT_FALSE(fs::exists(in.dir().parent_path() / "x.hit"));
        EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    }
}

TEST(Click, LocationCarriesNoLineBreak) {
    const char* urls[] = {"http://a.example/\r\nSet-Cookie: x=1", "http://a.example/\nSet-Cookie: x=1",
                          "http://a.example/\rSet-Cookie: x=1"};
    for (const char* url : urls) {
        Instance in;
        Kampan k = makeKampan("shop");
        setField(k.UrlSite, url);
        in.writeRecords({k});
        CgiResult r = click(in, "qc=shop");
        ASSERT_EQ(r.status, 0) << r.err;
        // CR and LF are removed, not replaced, so the Location header stays one line.
        EXPECT_EQ(r.out, redirect("http://a.example/Set-Cookie: x=1"));
    }
}

TEST(Click, OverlongAndBinaryInputIsCutAndKeptOnOneLine) {
    Instance in;
    // The name is cut to 49 characters, the record's name.
    std::vector<Kampan> records = {makeKampan("shop"), makeKampan(std::string(49, 'q'))};
    in.writeRecords(records);
    // 1000-byte values are far beyond the lengths kept in the line.
    std::string addr(1000, 'a'), referer(1000, 'r');
    CgiResult r = in.run(tvklikBin(), {{"REMOTE_ADDR", addr},
                                       {"HTTP_REFERER", "x\ty\x01\xFF" + referer},
                                       {"QUERY_STRING", "qc=" + std::string(2000, 'q') +
                                                        "%00%0A&qspage=a%09b%0D%0Ac%00d%FF"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, redirect("http://example.com/" + std::string(49, 'q')));
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), counted(records, 1));
    std::string hit = in.readFile(in.dataFile(std::string(49, 'q') + ".hit"));
    ASSERT_EQ(lines(hit).size(), 1u) << hit;
    // The final newline is dropped before splitting, so the last field is the referer alone.
    std::vector<std::string> f = split(hit.substr(0, hit.size() - 1), '\t');
    ASSERT_EQ(f.size(), 8u);
    // The address is cut to 254 characters.
    EXPECT_EQ(f[2], std::string(254, 'a'));
    // TAB, CR and LF inside a value would start a new field or line.
    EXPECT_EQ(f[5], "a b c");
    // In the referer the TAB becomes a space and the other bytes stay. The result is cut to 255
    // characters.
    EXPECT_EQ(f[7], ("x y\x01\xFF" + referer).substr(0, 255));
}

// Exit status 1, one ERROR line, no answer, every other file as it was.
TEST(Click, FailuresAreLoggedAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(Instance&)> setup;
        std::string query, message, address;
        // When set, the data directory is made read-only, so any file that does not exist yet
        // cannot be created.
        bool unprivileged;  // run where the data directory is not writable
        bool systemError;   // a file's path and the system's reason on standard error
    };
    // In the missing-conf case the log shows "-empty-" in place of the address.
    const Case cases[] = {
        {"no tervio.conf", [](Instance& in) { fs::remove(in.dir() / "tervio.conf"); }, "qc=shop",
         "Configuration file not found tervio.conf", "-empty-", false, false},
        {"no nonssi.log for a click without qc", [](Instance&) {}, "qspage=x",
         "Not open file ./data/nonssi.log", "10.1.1.1", false, false},
        {"no kampane.dat", [](Instance& in) { fs::remove(in.dataFile("kampane.dat")); }, "qc=shop",
         "Nepodarilo se otevrit soubor obsahujici jednotlive kampane: ./data/kampane.dat", "10.1.1.1",
         false, true},
        {"hit log cannot be created", [](Instance& in) { in.writeFile(in.dataFile("kampane.lck"), ""); },
         "qc=shop", "Not open file ./data/shop.hit", "10.1.1.1", true, false},
        {"campaign file cannot be locked", [](Instance&) {}, "qc=shop",
         "Unsuccessful attempt to lock the campaign file: ./data/kampane.lck", "10.1.1.1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.writeRecords({makeKampan("shop")});
        // An earlier line shows that the log is appended to, not rewritten.
        in.writeFile(in.dataFile(LOG), "earlier line\n");
        c.setup(in);
        std::string program = c.unprivileged ? withReadOnlyData(in) : tvklikBin();
        // Skipping here ends the whole test, not just this case.
        if (program.empty()) GTEST_SKIP() << "needs setpriv";
        std::map<std::string, std::string> before = snapshot(in);
        CgiResult r = in.run(program, {{"REMOTE_ADDR", "10.1.1.1"}, {"QUERY_STRING", c.query}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // Standard error (the web server's log) names the failure too, and
        // the file with the system's reason where a call on it failed.
        EXPECT_NE(r.err.find("tvklik: " + c.message), std::string::npos) << r.err;
        // Only the case with a failing system call puts a path under ./data/ with the system's
        // reason on standard error.
        EXPECT_EQ(r.err.find("tvklik: ./data/") != std::string::npos, c.systemError) << r.err;
        std::map<std::string, std::string> after = snapshot(in);
        std::vector<std::string> log = lines(after["data/" + LOG]);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], "earlier line");
        // The date and time take 22 characters, the kind is right-aligned in 10.
        ASSERT_GT(log[1].size(), 22u);
        EXPECT_EQ(log[1].substr(22), "     ERROR\t" + c.message + "\t" + c.address);
        // The event log is put back to its earlier bytes, so every other file must equal its state
        // before the run.
        after["data/" + LOG] = before["data/" + LOG];
        EXPECT_EQ(after, before);
    }
}

namespace {

// A log of `stale` + 2 entries older than two hours among younger entries in
// unusual but valid shapes; `fresh` gets the lines that must survive.
std::string pruningLog(int stale, std::string& fresh) {
    // Fresh shapes are 30 to 7000 seconds old, and stale entries start at 7300 seconds, both sides
    // of two hours.
    const int64_t t = now();
    // The shapes are doubled TABs with CR LF, a 300-character field, a line with only a time, and
    // empty campaign and page fields.
    const std::string shapes[] = {
        nonSsiLine(t - 60, "1.1.1.1", "A"),
        std::to_string(t - 50) + "\t\t1.1.1.2\t\tA\t\tpage\r\n",
        std::to_string(t - 40) + "\t1.1.1.3\t" + std::string(300, 'L') + "\n",
        std::to_string(t - 7000) + "\n",
        nonSsiLine(t - 30, "1.1.1.4", "", ""),
    };
    std::string log;
    fresh.clear();
    for (int i = 0; i < stale; ++i) {
        // The ages grow by one second per entry, and the addresses cycle through 200 values.
        log += nonSsiLine(t - 7300 - i, "2.2.2." + std::to_string(i % 200), "A");
        // A fresh shape is placed after every 300th stale entry, so pruning must keep lines
        // scattered inside the stale run. With 997 stale entries, i = 0, 300, 600 and 900 each add
        // one.
        if (i % 300 == 0) {
            const std::string& keep = shapes[(i / 300) % 5];
            log += keep;
            fresh += keep;
        }
    }
    // All five shapes again at the end, after the last stale entry.
    for (const std::string& keep : shapes) {
        log += keep;
        fresh += keep;
    }
    // An empty line and one without a time are stale too.
    return log + "\n" + "x\t1.1.1.9\tA\n";
}

}  // namespace

TEST(Click, PruningStartsAfterMoreThan1000StaleEntries) {
    // The visitor's line, stale - 3 entries and the two stale tail lines add up to exactly stale.
    // 1000 stays below the threshold and 1001 crosses it.
    for (int stale : {1000, 1001}) {
        SCOPED_TRACE(stale);
        Instance in;
        in.writeRecords({makeKampan("A"), makeKampan("old")});
        std::string fresh;
        // The visitor's only display is stale: still found, then pruned away.
        std::string log = nonSsiLine(now() - 9000, "10.5.5.5", "old") + pruningLog(stale - 3, fresh);
        in.writeFile(in.dataFile("nonssi.log"), log);
        // No qc, so the campaign comes from the visitor's display line even though it is 9000
        // seconds old.
        CgiResult r = click(in, "", {{"REMOTE_ADDR", "10.5.5.5"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, redirect("http://example.com/old"));
        EXPECT_EQ(in.records()[1].CelkemKlik, 1u);
        std::string after = in.readFile(in.dataFile("nonssi.log"));
        // At 1000 the log is left byte for byte. At 1001 only the fresh lines remain, in their
        // order, and the visitor's stale line is gone.
        EXPECT_EQ(after, stale <= 1000 ? log : fresh);
        for (const auto& e : fs::directory_iterator(in.data()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }
}

TEST(Click, PruningThatCannotWriteLeavesTheLogAndTheClickGoesOn) {
    Instance in;
    in.writeRecords({makeKampan("A")});
    std::string fresh;
    std::string log = nonSsiLine(now() - 10, "10.5.5.5", "A") + pruningLog(1500, fresh);
    in.writeFile(in.dataFile("nonssi.log"), log);
    // These files are created in advance, so the click can count and log in the read-only
    // directory. Any step that needs a new file in data/ fails.
    for (const char* f : {"A.hit", "kampane.lck", "nonssi.lck"}) in.writeFile(in.dataFile(f), "");
    std::string program = withReadOnlyData(in);
    if (program.empty()) GTEST_SKIP() << "needs setpriv";
    CgiResult r = in.run(program, {{"REMOTE_ADDR", "10.5.5.5"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, redirect("http://example.com/A"));
    // Pruning could not write, so the log stays byte for byte while the click is still counted.
    EXPECT_EQ(in.readFile(in.dataFile("nonssi.log")), log);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
}

TEST(Click, ConcurrentClicksAllCount) {
    Instance in;
    Kampan k = makeKampan("shop");
    k.CelkemKlik = 1000;
    in.writeRecords({makeKampan("other"), k});
    // 8 threads of 50 separate processes each give 400 clicks. The counter must go from 1000 to
    // exactly 1400.
    constexpr int workers = 8, each = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < each; ++i) {
                CgiResult r = click(in, "qc=shop&qspage=w" + std::to_string(w));
                if (r.status != 0 || r.out != redirect("http://example.com/shop")) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(in.records()[1].CelkemKlik, 1000u + workers * each);
    // The other record must keep its zero.
    EXPECT_EQ(in.records()[0].CelkemKlik, 0u);
    std::vector<std::string> hit = lines(in.readFile(in.dataFile("shop.hit")));
    EXPECT_EQ(hit.size(), static_cast<std::size_t>(workers * each));
    // Every line must be whole, so lines from concurrent writers never interleave.
    for (const std::string& line : hit) EXPECT_EQ(split(line, '\t').size(), 8u) << line;
}

TEST(Click, CountWaitsForTheCampaignFileLock) {
    Instance in;
    std::vector<Kampan> records = {makeKampan("shop")};
    in.writeRecords(records);
    std::atomic<bool> finished{false};
    std::thread visitor;
    {
        // Another writer of kampane.dat, in the middle of its change.
        FileLock writer((in.data() / "kampane.lck").string());
        ASSERT_TRUE(writer.locked());
        visitor = std::thread([&] {
            click(in, "qc=shop");
            finished = true;
        });
        // After half a second the click must still be waiting, with the counter unchanged.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(finished);
        EXPECT_EQ(in.records()[0].CelkemKlik, 0u);
    }
    // Joined after the lock is released at the end of the block, so the click can finish. It then
    // counts exactly once.
    visitor.join();
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), counted(records, 0));
}

TEST(Click, ParallelPruningLosesNoEntry) {
    Instance in;
    in.writeRecords({makeKampan("A")});
    std::string fresh;
    in.writeFile(in.dataFile("nonssi.log"), pruningLog(20000, fresh));
    // Display lines keep arriving while two clicks prune.
    copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
    std::atomic<bool> done{false};
    std::vector<std::string> appended;
    std::thread displays([&] {
        // Runs at least 50 times and keeps appending until both clicks have finished.
        for (int i = 0; !done || i < 50; ++i) {
            std::string page = "d" + std::to_string(i);
            ASSERT_TRUE(writeNonSsiLog("3.3.3.3", "A", page.c_str()).ok());
            appended.push_back(page);
        }
    });
    std::vector<std::thread> clicks;
    std::atomic<int> failures{0};
    for (int i = 0; i < 2; ++i)
        clicks.emplace_back([&] {
            // The address matches a fresh shape line for A, so each click has a campaign to count.
            // The 20000 stale entries make both prune.
            if (click(in, "", {{"REMOTE_ADDR", "1.1.1.1"}}).status != 0) ++failures;
        });
    for (std::thread& t : clicks) t.join();
    done = true;
    displays.join();
    EXPECT_EQ(failures, 0);

    // Every surviving entry kept as it was, every display line there once.
    std::multiset<std::string> kept, pages, expectKept, expectPages(appended.begin(), appended.end());
    for (const std::string& l : lines(fresh)) expectKept.insert(l);
    for (const std::string& l : lines(in.readFile(in.dataFile("nonssi.log")))) {
        std::vector<std::string> f = split(l, '\t');
        // Display lines are told apart by four fields and the address 3.3.3.3. Every other line
        // must match the fresh lines exactly.
        if (f.size() == 4 && f[1] == "3.3.3.3") pages.insert(f[3]);
        else kept.insert(l);
    }
    EXPECT_EQ(kept, expectKept);
    EXPECT_EQ(pages, expectPages);
}

// The repeated-click window reads its own small file, never a hit log: a
// click exactly the window's length after the last counted one is repeated,
// one second later it counts, and a hit log of many recent lines (clicks of
// the same visitor among them) changes no answer.
TEST(Click, RepeatedClickWindowEdgeAndABigHitLog) {
    const std::string me = "10.0.0.7";
    std::string big;
    {
        const int64_t now = std::time(nullptr);
        // 200000 lines spread over about 86000 seconds up to a second ago. Every seventh line is a
        // click of me.
        for (int i = 0; i < 200000; ++i)
            big += std::to_string(now - 86000 + i * 43 / 100) + "\tC\t" +
                   (i % 7 ? "10.1.1." + std::to_string(i % 250) : me) + "\t-\t0\tp\t0.000100 s\t\n";
    }
    struct Case {
        const char* what;
        // A value of 30 equals the window set below, so that click still counts as recent and the
        // new one is repeated (0 counted). At 31 it counts (1).
        int64_t ago;  // the last counted click of me on shop, 0 = none
        const char* other;  // the campaign of that click, when not shop
        bool bigLog;
        unsigned counted;
    } cases[] = {
        {"exactly the window's length ago", 30, nullptr, false, 0},
        {"one second more", 31, nullptr, false, 1},
        {"on another campaign", 5, "other", false, 1},
        {"nothing remembered, a big hit log", 0, nullptr, true, 1},
        {"exactly the window's length ago, a big hit log", 30, nullptr, true, 0},
        {"one second more, a big hit log", 31, nullptr, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The edge is a matter of one second: a case that saw the clock turn
        // between its preparation and its click is run again.
        bool decided = false;
        for (int attempt = 0; attempt < 5 && !decided; ++attempt) {
            Instance in;
            writeConfWithWindow(in, "30");
            in.writeRecords({makeKampan("shop"), makeKampan("other")});
            if (c.bigLog) in.writeFile(in.dataFile("shop.hit"), big);
            const int64_t before = freshSecond();
            // The earlier click is recorded at exactly c.ago seconds before the second in which
            // the click runs.
            if (c.ago) rememberClick(in, me, c.other ? c.other : "shop", before - c.ago);
            CgiResult r = click(in, "qc=shop", {{"REMOTE_ADDR", me}});
            const uint32_t first = in.records()[0].CelkemKlik;
            // A counted click is remembered: the next one is repeated.
            CgiResult again = click(in, "qc=shop", {{"REMOTE_ADDR", me}});
            // If the clock moved on since before, the distance in seconds is no longer exact, and
            // the attempt is discarded.
            if (std::time(nullptr) != before) continue;
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(r.out, redirect("http://example.com/shop"));
            EXPECT_EQ(first, c.counted);
            EXPECT_EQ(in.records()[0].CelkemKlik, c.counted);
            // The window file keeps its fixed size whatever it holds.
            EXPECT_EQ(fs::file_size(in.dataFile("recent_clicks.dat")), RECENT_FILE_SIZE);
            decided = true;
        }
        EXPECT_TRUE(decided) << "the clock turned during every attempt";
    }
}

// A window file that cannot be used costs the window, not the click: it is
// counted and redirected, with one ERROR line naming the file.
TEST(Click, UnusableWindowFileCountsTheClickAndSaysSo) {
    Instance in;
    writeConfWithWindow(in, "30");
    in.writeRecords({makeKampan("shop")});
    // A directory in place of the window file makes opening it fail.
    fs::create_directory(in.dataFile("recent_clicks.dat"));
    CgiResult r = click(in, "qc=shop");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, redirect("http://example.com/shop"));
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
    EXPECT_EQ(lines(in.readFile(in.dataFile("shop.hit"))).size(), 1u);
    std::vector<std::string> log = lines(in.readFile(in.dataFile(LOG)));
    ASSERT_EQ(log.size(), 1u);
    // The single ERROR line names the window file, and the click is still counted and redirected.
    EXPECT_NE(log[0].find("ERROR\tNot open file ./data/recent_clicks.dat\t"), std::string::npos) << log[0];
}
