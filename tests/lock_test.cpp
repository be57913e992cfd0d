// Every request that rewrites a shared data file waits for that file's lock.
// The test holds the lock as another writer would, starts the request, and
// once the request is seen blocked on the lock (a waiter in /proc/locks) it
// changes the file the way the other writer would: the new content goes to a
// new file renamed over the old one, so a request that read the file, or
// opened it, before taking the lock would write the stale copy or into the
// replaced file, and the test's change or the request's own would be lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/services.h"
#include "common/stdio_file.h"
#include "tests/click_window.h"
#include "tests/harness.h"
#include "tests/notice.h"

using namespace tvtest;

namespace {

// Whether a process is blocked waiting for the flock of `lockFile`.
bool someoneWaitsFor(const fs::path& lockFile) {
    struct stat st{};
    if (::stat(lockFile.c_str(), &st) != 0) return false;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
    return false;
}

// Holds `lockFile`, starts `request`, and once the request waits for the
// lock makes `change`; then lets the request go. False when the request
// never waited (the change is then not made).
bool changeWhileWaiting(const fs::path& lockFile, const std::function<CgiResult()>& request,
                                              const std::function<void()>& change, CgiResult& answer) {
    auto lock = std::make_unique<FileLock>(lockFile.string());
    if (!lock->locked()) return false;
    std::atomic<bool> finished{false};
    std::thread requestThread([&] {
        answer = request();
        finished = true;
    });
    // Bounded only so that a hung request cannot hang the suite.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool waiting = false;
    while (!finished && !(waiting = someoneWaitsFor(lockFile)) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (waiting) change();
    lock.reset();
    requestThread.join();
    return waiting;
}

// The other writer's way of changing a file: a new file renamed over it.
void replaceFile(const Instance& in, const std::string& name, const std::string& bytes) {
    const fs::path fresh = in.dataFile(name + ".other-writer");
    in.writeFile(fresh, bytes);
    fs::rename(fresh, in.dataFile(name));
}

std::string recordBytes(const std::vector<Kampan>& records) {
    std::string bytes(records.size() * KAMPAN_SIZE, '\0');
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// Counts raised by displays and clicks of another request.
void countMore(Kampan& k) {
    k.CelkemZobr += 100;
    k.DnesZobr += 100;
    k.CelkemKlik += 5;
    k.PosledniZobr += 1000;
}

Fields campaignForm(const std::string& name) {
    return {{"nazev", name},         {"UrlSite", "http://site.example/"},
            {"ukoncit", "5000"},     {"UrlBanners", "http://img.example/a.gif"},
            {"druh", "1"},           {"vaha", "5"},
            {"poznamka", "saved"}};
}

const std::string DA = zakodHeslo2("pa"), DQ = zakodHeslo2("pq"), DN = zakodHeslo2("pn");

}  // namespace

TEST(Locks, CampaignFileWritersWaitAndBuildOnTheChangeMadeMeanwhile) {
    struct Case {
        const char* what;
        std::function<CgiResult(const Instance&)> request;
        // The other writer's change of the records, made while the request waits.
        std::function<void(std::vector<Kampan>&)> change;
        std::function<void(const std::vector<Kampan>&, const CgiResult&)> expect;
    };
    const Case cases[] = {
        {"display",
         [](const Instance& in) {
             return in.run(tvbannerBin(), {{"QUERY_STRING", "page=p&zona=A"}, {"SCRIPT_NAME", "/cgi-bin/tvbanner"}});
         },
         [](std::vector<Kampan>& r) { countMore(r[0]); },
         [](const std::vector<Kampan>& r, const CgiResult&) {
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].CelkemZobr, 111u);
             EXPECT_EQ(r[0].DnesZobr, 104u);
             EXPECT_EQ(r[0].CelkemKlik, 7u);
         }},
        {"click",
         [](const Instance& in) { return in.run(tvklikBin(), {{"QUERY_STRING", "qc=shop"}}); },
         [](std::vector<Kampan>& r) { countMore(r[0]); },
         [](const std::vector<Kampan>& r, const CgiResult&) {
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].CelkemZobr, 110u);
             EXPECT_EQ(r[0].CelkemKlik, 8u);
         }},
        {"editor save",
         [](const Instance& in) {
             Fields f = campaignForm("shop");
             f.push_back({"OldNazevKampan", "shop"});
             return in.asAdmin("tvFrEditKam", f, "saveedit");
         },
         [](std::vector<Kampan>& r) { countMore(r[0]); },
         [](const std::vector<Kampan>& r, const CgiResult& answer) {
             EXPECT_TRUE(answer.has("<TITLE>Campaign</TITLE>")) << answer.out;
             ASSERT_EQ(r.size(), 2u);
             EXPECT_STREQ(r[0].poznamka, "saved");
             EXPECT_EQ(r[0].CelkemZobr, 110u);
             EXPECT_EQ(r[0].DnesZobr, 103u);
             EXPECT_EQ(r[0].CelkemKlik, 7u);
             EXPECT_EQ(r[0].PosledniZobr, 1000 + 1234);
         }},
        {"editor save as new",
         [](const Instance& in) { return in.asAdmin("tvFrEditKam", campaignForm("fresh"), "savenew"); },
         [](std::vector<Kampan>& r) {
             countMore(r[0]);
             r.push_back(makeKampan("another"));
         },
         [](const std::vector<Kampan>& r, const CgiResult& answer) {
             EXPECT_TRUE(answer.has("<TITLE>Campaign</TITLE>")) << answer.out;
             ASSERT_EQ(r.size(), 4u);
             EXPECT_EQ(r[0].CelkemKlik, 7u);
             EXPECT_STREQ(r[2].nazev, "another");
             EXPECT_STREQ(r[3].nazev, "fresh");
         }},
        {"editor save as new of a name taken meanwhile",
         [](const Instance& in) { return in.asAdmin("tvFrEditKam", campaignForm("fresh"), "savenew"); },
         [](std::vector<Kampan>& r) { r.push_back(makeKampan("fresh")); },
         [](const std::vector<Kampan>& r, const CgiResult& answer) {
             EXPECT_TRUE(answer.has(" Number of equally named campaigns: 1<br>")) << answer.out;
             ASSERT_EQ(r.size(), 3u);
             EXPECT_STREQ(r[2].UrlSite, "http://example.com/fresh");
         }},
        {"packing",
         [](const Instance& in) { return in.asAdmin("tvPackKampan"); },
         [](std::vector<Kampan>& r) {
             countMore(r[0]);
             r[1].stav_vypnout = 1;
         },
         [](const std::vector<Kampan>& r, const CgiResult&) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_STREQ(r[0].nazev, "shop");
             EXPECT_EQ(r[0].CelkemKlik, 7u);
         }},
        {"daily reset",
         [](const Instance& in) { return in.asAdmin("tvVynulovatDenni"); },
         [](std::vector<Kampan>& r) {
             r[0].CelkemKlik += 5;
             r[1].DnesZobr = 9;  // its first display of the day
         },
         [](const std::vector<Kampan>& r, const CgiResult&) {
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0].CelkemKlik, 7u);
             EXPECT_EQ(r[0].DnesZobr, 0u);
             EXPECT_EQ(r[1].DnesZobr, 0u);
         }},
    };
    // Renames on the group, area and zone pages follow into every record.
    struct Rename {
        const char* form;
        const char* special;
        Fields fields;
        std::function<const char*(const Kampan&)> field;
    };
    const Rename renames[] = {
        {"tvFrSkupiny", "rename", {{"rename_skup", "A"}, {"name_new", "B"}}, [](const Kampan& k) { return k.skupina; }},
        {"tvFrOblasti", "rename", {{"rename_skup", "A"}, {"name_new", "B"}}, [](const Kampan& k) { return k.oblast; }},
        {"tvFrZony", "editace", {{"edit_zonu", "A"}, {"name_new", "B"}}, [](const Kampan& k) { return k.zona; }},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const Rename& rn : renames) {
        all.push_back({rn.form, [rn](const Instance& in) { return in.asAdmin(rn.form, rn.fields, rn.special); },
                       [](std::vector<Kampan>& r) { countMore(r[0]); },
                       [rn](const std::vector<Kampan>& r, const CgiResult& answer) {
                           EXPECT_EQ(answer.status, 0) << answer.out;
                           ASSERT_EQ(r.size(), 2u);
                           EXPECT_STREQ(rn.field(r[0]), "B");
                           EXPECT_EQ(r[0].CelkemKlik, 7u);
                       }});
    }

    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.init();
        in.writeFile(in.dataFile("group.dat"), "A\n");
        in.writeFile(in.dataFile("region.dat"), "A\n");
        in.writeFile(in.dataFile("zony.dat"), "A\t" + DA + "\n");
        Kampan shop = makeKampan("shop");
        shop.CelkemZobr = 10;
        shop.DnesZobr = 3;
        shop.CelkemKlik = 2;
        shop.PosledniZobr = 1234;
        setField(shop.skupina, "A");
        setField(shop.oblast, "A");
        setField(shop.zona, "A");
        Kampan other = makeKampan("other");
        in.writeRecords({shop, other});
        CgiResult answer;
        bool waited = changeWhileWaiting(
            in.dataFile("kampane.lck"), [&] { return c.request(in); },
            [&] {
                std::vector<Kampan> records = in.records();
                c.change(records);
                replaceFile(in, "kampane.dat", recordBytes(records));
            },
            answer);
        EXPECT_TRUE(waited) << "the request did not wait for kampane.lck";
        if (!waited) continue;
        c.expect(in.records(), answer);
    }
}

TEST(Locks, ListRewritesWaitAndKeepTheEntryAddedMeanwhile) {
    const struct {
        const char* what;
        const char* list;
        std::string before;
        const char* form;
        const char* special;
        Fields fields;
        std::string added;  // the other writer's new line
        std::string after;
    } cases[] = {
        {"group rename", "group.dat", "A\nX\n", "tvFrSkupiny", "rename", {{"rename_skup", "A"}, {"name_new", "B"}},
         "N", "B\nX\nN\n"},
        {"group delete", "group.dat", "A\nX\n", "tvFrSkupiny", "delete", {{"vymaz_skup", "X"}}, "N", "A\nN\n"},
        {"area rename", "region.dat", "A\nX\n", "tvFrOblasti", "rename", {{"rename_skup", "A"}, {"name_new", "B"}},
         "N", "B\nX\nN\n"},
        {"area delete", "region.dat", "A\nX\n", "tvFrOblasti", "delete", {{"vymaz_skup", "X"}}, "N", "A\nN\n"},
        {"zone delete", "zony.dat", "A\t" + DA + "\nQ\t" + DQ + "\n", "tvFrZony", "delete", {{"vymaz_zonu", "Q"}},
         "N\t" + DN, "A\t" + DA + "\nN\t" + DN + "\n"},
        {"zone rename", "zony.dat", "A\t" + DA + "\nQ\t" + DQ + "\n", "tvFrZony", "editace",
         {{"edit_zonu", "A"}, {"name_new", "B"}}, "N\t" + DN, "Q\t" + DQ + "\nN\t" + DN + "\nB\t" + DA + "\n"},
        {"zone password", "zony.dat", "A\t" + DA + "\nQ\t" + DQ + "\n", "tvFrZony", "editace",
         {{"edit_zonu", "A"}, {"heslo", "pq"}}, "N\t" + DN, "Q\t" + DQ + "\nN\t" + DN + "\nA\t" + DQ + "\n"},
        {"zone create", "zony.dat", "A\t" + DA + "\n", "tvFrZony", "editace",
         {{"edit_zonu", "*New Zone*"}, {"name_new", "C"}, {"heslo", "pq"}}, "N\t" + DN,
         "A\t" + DA + "\nN\t" + DN + "\nC\t" + DQ + "\n"},
        {"zone created by the editor", "zony.dat", "A\t" + DA + "\n", "tvFrEditKam", "savenew",
         [] {
             Fields f = campaignForm("fresh");
             f.insert(f.end(), {{"zona_new_check", "on"}, {"zona_new_nazev", "C"}, {"zona_new_pass", "pq"}});
             return f;
         }(),
         "N\t" + DN, "A\t" + DA + "\nN\t" + DN + "\nC\t" + DQ + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Instance in;
        in.init();
        in.writeFile(in.dataFile(c.list), c.before);
        Kampan shop = makeKampan("shop");
        setField(shop.skupina, "A");
        setField(shop.oblast, "A");
        setField(shop.zona, "A");
        in.writeRecords({shop});
        CgiResult answer;
        bool waited = changeWhileWaiting(
            in.dataFile(std::string(c.list) + ".lck"), [&] { return in.asAdmin(c.form, c.fields, c.special); },
            [&] { replaceFile(in, c.list, in.readFile(in.dataFile(c.list)) + c.added + "\n"); }, answer);
        EXPECT_TRUE(waited) << "the request did not wait for " << c.list << ".lck";
        if (!waited) continue;
        EXPECT_EQ(answer.status, 0) << answer.out;
        EXPECT_TRUE(onlyDoneNotice(answer)) << answer.out;  // no refusal message, what was done
        EXPECT_EQ(asDigests(in.readFile(in.dataFile(c.list)), {"pa", "pq", "pn"}), c.after);
    }
}

// A click without a campaign name prunes nonssi.log when it holds many stale
// entries; a display line written meanwhile must survive the pruning.
TEST(Locks, NonSsiPruningWaitsAndKeepsTheLineWrittenMeanwhile) {
    Instance in;
    in.writeRecords({makeKampan("shop")});
    const long now = static_cast<long>(std::time(nullptr));
    auto line = [](long t, const std::string& address, const std::string& page) {
        return std::to_string(t) + "\t" + address + "\tshop\t" + page + "\n";
    };
    std::string log;
    for (int i = 0; i < 1200; ++i) log += line(now - 8000 - i, "2.2.2.2", "old");
    const std::string fresh = line(now - 10, "10.5.5.5", "seen");
    in.writeFile(in.dataFile("nonssi.log"), log + fresh);
    const std::string meanwhile = line(now, "3.3.3.3", "meanwhile");
    CgiResult answer;
    ASSERT_TRUE(changeWhileWaiting(
        in.dataFile("nonssi.lck"), [&] { return in.run(tvklikBin(), {{"REMOTE_ADDR", "10.5.5.5"}}); },
        [&] { replaceFile(in, "nonssi.log", in.readFile(in.dataFile("nonssi.log")) + meanwhile); }, answer))
        << "the click did not wait for nonssi.lck";
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_TRUE(answer.has("Location: http://example.com/shop\n")) << answer.out;
    EXPECT_EQ(in.readFile(in.dataFile("nonssi.log")), fresh + meanwhile);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
}

// A click looks at the repeated-click window under its lock and remembers
// itself before letting it go: a click of the same visitor remembered while
// this one waited for the lock makes this one a repeat, not a second count.
TEST(Locks, ClickWaitsForTheWindowLock) {
    Instance in;
    writeConfWithWindow(in, "60");
    in.writeRecords({makeKampan("shop")});
    rememberClick(in, "10.9.9.9", "shop", std::time(nullptr));  // the file laid out
    CgiResult answer;
    ASSERT_TRUE(changeWhileWaiting(
        in.dataFile("recent_clicks.lck"),
        [&] { return in.run(tvklikBin(), {{"REMOTE_ADDR", "10.5.5.5"}, {"QUERY_STRING", "qc=shop"}}); },
        [&] { rememberClick(in, "10.5.5.5", "shop", std::time(nullptr)); }, answer))
        << "the click did not wait for recent_clicks.lck";
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_TRUE(answer.has("Location: http://example.com/shop\n")) << answer.out;
    EXPECT_EQ(in.records()[0].CelkemKlik, 0u);
    EXPECT_FALSE(in.exists(in.dataFile("shop.hit")));
}
