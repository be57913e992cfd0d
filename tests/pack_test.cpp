// Packing the campaign file and the daily reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/kampan.h"
#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Lays records out as the campaign file stores them, KAMPAN_SIZE raw bytes each, so two records
// give 2 * KAMPAN_SIZE bytes. memcpy is skipped for an empty vector.
std::string bytesOf(const std::vector<Kampan>& records) {
    std::string out(records.size() * KAMPAN_SIZE, '\0');
    if (!records.empty()) std::memcpy(out.data(), records.data(), out.size());
    return out;
}

// ctime_r's text ends in a newline, so the backup heading built from it runs straight into
// BACKUP_BODY.
std::string ctimeText(time_t t) {
    char buf[64];
    return ctime_r(&t, buf);
}

// The campaign that packing drops in most tests, with every field the
// backup text shows.
Kampan closedCampaign() {
    // stav_vypnout 1 marks the record for packing to drop. Vytvoreno, Zmena and start are one day
    // (86400 s) apart, and the banners field holds a newline.
    return makeKampan("b", "z1",
                      {{"stav_vypnout", "1"}, {"Zmena", "1700000000"}, {"start", "1700086400"},
                       {"Vytvoreno", "1699913600"}, {"ukoncit", "5000"}, {"skupina", " "}, {"oblast", "r"},
                       {"CelkemZobr", "10"}, {"CelkemKlik", "2"}, {"DnesZobr", "3"},
                       {"UrlSite", "http://b.example/"}, {"UrlBanners", "x.gif\ny.gif"}, {"SSISirka", "468"},
                       {"SSIVyska", "60"}, {"SSIAlt", "alt"}, {"SSIPredT", "<b>"}, {"SSIRawMode", "raw"},
                       {"poznamka", "n"}, {"email", "e@x"}});
}

// The backup text expected for closedCampaign. Fields it leaves unset show the values makeKampan
// gives them, such as Sort, Weight, Max./day and Last show at time zero. The banner list keeps its
// embedded newline.
const char* BACKUP_BODY =
    "NAME        : b\n"
    "Last edit   : Tue Nov 14 22:13:20 2023\n"
    "Start       : Wed Nov 15 22:13:20 2023\n"
    "Base on     : Mon Nov 13 22:13:20 2023\n"
    "End         : 5000\n"
    "Sort        : 1\n"
    "Zone        : z1\n"
    "Group       :  \n"
    "Area        : r\n"
    "Weight      : 5\n"
    "Show (x)    : 10\n"
    "Click (x)   : 2\n"
    "Last show   : Thu Jan  1 00:00:00 1970\n"
    "Max./day    : 0\n"
    "Today (x)   : 3\n"
    "Url Site    : http://b.example/\n"
    "Url Bann.(s): x.gif\ny.gif\n"
    "SSI width   : 468\n"
    "SSI height  : 60\n"
    "SSI border  : 1\n"
    "SSI alt text: alt\n"
    "SSI link txt: \n"
    "SSI text 1  : <b>\n"
    "SSI text 2  : \n"
    "Raw mode    : (0)raw\n"
    "Comment     : n\n"
    "E-mail      : e@x\n";

// Each test starts with a, the closed b and c, in that order, each with a one-line hit log, plus
// zone z1 for the refusal test.
class Pack : public ::testing::Test {
protected:
    void SetUp() override {
        in.init();
        in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\n");
        a = makeKampan("a");
        c = makeKampan("c");
        // Distinct counters on the kept records make a mixed-up or shifted record visible in the
        // byte comparison.
        a.CelkemKlik = 11;
        c.DnesZobr = 4;
        in.writeRecords({a, closedCampaign(), c});
        for (const char* name : {"a", "b", "c"})
            in.writeFile(in.dataFile(std::string(name) + ".hit"), std::string("1\tR\tip\t") + name + "\n");
    }

    // The backup checkbox is sent as backup_data=on; leaving the field out means no backup.
    CgiResult pack(bool backup) const {
        Fields f;
        if (backup) f.push_back({"backup_data", "on"});
        return in.asAdmin("tvPackKampan", f);
    }

    Instance in;
    Kampan a{}, c{};
};

TEST_F(Pack, DropsMarkedRecordsWritesTheBackupTextAndArchivesTheHitLog) {
    // The backup heading holds the packing time, so the run is bracketed by the clock.
    const time_t before = std::time(nullptr);
    CgiResult r = pack(true);
    const time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("<TITLE>List of Campaigns</TITLE>"));
    // b is dropped, while a and c keep their order and bytes.
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), bytesOf({a, c}));
    EXPECT_FALSE(in.exists(in.dataFile("b.hit")));
    // With backup on, b's hit log moves to b.hit.bak, and the kept logs stay as they were.
    EXPECT_EQ(in.readFile(in.dataFile("b.hit.bak")), "1\tR\tip\tb\n");
    EXPECT_EQ(in.readFile(in.dataFile("a.hit")), "1\tR\tip\ta\n");
    EXPECT_EQ(in.readFile(in.dataFile("c.hit")), "1\tR\tip\tc\n");

    const std::string text = in.readFile(in.dataFile("kampan.back.txt"));
    const std::string head = "\n------------- b ------------- ";
    ASSERT_TRUE(text.starts_with(head)) << text;
    bool matched = false;
    // Accepts the text for any second between before and after, because the run may cross a
    // second.
    for (time_t t = before; t <= after; ++t)
        matched = matched || text == head + ctimeText(t) + BACKUP_BODY;
    EXPECT_TRUE(matched) << text;
    // Nothing else is left in the data directory (no temporary file).
    auto files = snapshot(in);
    for (const auto& [name, bytes] : files) EXPECT_FALSE(name.starts_with(".tmp")) << name;
}

TEST_F(Pack, WithoutBackupTheHitLogIsDeleted) {
    CgiResult r = pack(false);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), bytesOf({a, c}));
    EXPECT_FALSE(in.exists(in.dataFile("b.hit")));
    // Without the checkbox there is no archive and no backup text.
    EXPECT_FALSE(in.exists(in.dataFile("b.hit.bak")));
    EXPECT_FALSE(in.exists(in.dataFile("kampan.back.txt")));
    EXPECT_TRUE(in.exists(in.dataFile("a.hit")));
}

TEST_F(Pack, AnOlderArchiveGetsTheNewHitLogAppended) {
    in.writeFile(in.dataFile("b.hit.bak"), "0\tC\told\tb\n");
    in.writeFile(in.dataFile("kampan.back.txt"), "earlier\n");
    ASSERT_EQ(pack(true).status, 0);
    // The new log is appended after the older archive's content.
    EXPECT_EQ(in.readFile(in.dataFile("b.hit.bak")), "0\tC\told\tb\n1\tR\tip\tb\n");
    EXPECT_FALSE(in.exists(in.dataFile("b.hit")));
    const std::string text = in.readFile(in.dataFile("kampan.back.txt"));
    // The new entry follows the earlier text, and its heading starts with an empty line of its
    // own.
    EXPECT_TRUE(text.starts_with("earlier\n\n------------- b ------------- ")) << text;
    EXPECT_TRUE(text.ends_with(BACKUP_BODY));
}

TEST_F(Pack, MissingHitLogsAndNothingToDrop) {
    // b has no hit log; packing still succeeds and makes no archive.
    std::filesystem::remove(in.dataFile("b.hit"));
    ASSERT_EQ(pack(true).status, 0);
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), bytesOf({a, c}));
    EXPECT_FALSE(in.exists(in.dataFile("b.hit.bak")));
    EXPECT_TRUE(in.exists(in.dataFile("kampan.back.txt")));

    // A second packing finds nothing marked: the file stays byte for byte.
    const auto before = dataSnapshot(in);
    CgiResult r = pack(true);
    EXPECT_EQ(r.status, 0);
    // Equal snapshots mean that neither the campaign file nor the backup text was written.
    EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
}

TEST_F(Pack, EmptyFileStaysEmpty) {
    in.writeRecords({});
    CgiResult r = pack(true);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.has("No Campaign Exists"));
    EXPECT_TRUE(in.exists(in.dataFile("kampane.dat")));
    // Packing an empty file keeps it, at zero bytes, rather than removing it.
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), "");
}

TEST_F(Pack, PackedNameIsFreeAgain) {
    ASSERT_EQ(pack(false).status, 0);
    Fields f = {{"nazev", "b"}, {"UrlSite", "http://x/"}, {"UrlBanners", "x.gif"}, {"ukoncit", "5"}};
    // savenew creates a campaign, and the name b is accepted because packing removed the old b.
    CgiResult r = in.asAdmin("tvFrEditKam", f, "savenew");
    EXPECT_TRUE(r.has("<h2>b</h2>")) << r.out;
    EXPECT_EQ(in.records().size(), 3u);
}

TEST_F(Pack, OnlyTheAdministratorPacksOrResetsAndRefusalsChangeNothing) {
    const auto before = dataSnapshot(in);
    for (const char* form : {"tvPackKampan", "tvVynulovatDenni"}) {
        SCOPED_TRACE(form);
        // A zone owner, the administrator with a wrong password, and no login at all: each is
        // refused with status 1.
        CgiResult owner = asZone(in, "z1", "zp", form, {{"backup_data", "on"}});
        CgiResult wrong = in.asAdmin(form, {{"backup_data", "on"}}, "", "guess");
        CgiResult nobody = in.admin({{"tvHideForm", form}, {"backup_data", "on"}});
        for (const CgiResult* r : {&owner, &wrong, &nobody}) {
            EXPECT_EQ(r->status, 1);
            EXPECT_TRUE(r->has("Error: Unauthorized Access Into the System\n")) << r->out;
        }
        EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
    }
}

TEST_F(Pack, FailedWriteIsFatalAndLeavesEverythingAsItWas) {
    in.writeRecords({a, closedCampaign(), c, makeKampan("d")});
    const auto before = dataSnapshot(in);
    CgiResult r;
    {
        // The kept records a, c and d need 3 * KAMPAN_SIZE bytes, but the limit allows 2 *
        // KAMPAN_SIZE + 100, so writing d fails. The limit ends with the block, before the files
        // are read.
        FileSizeLimit limit(2 * KAMPAN_SIZE + 100);
        r = pack(true);
    }
    EXPECT_EQ(r.status, 1);
    // The message names d, the record that would not fit.
    EXPECT_TRUE(r.has("Error: Nepodarilo se zapsat zaznam o kampani:d\n")) << r.out;
    // The old file, the hit logs, no backup text, no temporary file; only
    // the (empty) lock file and the log line are new.
    auto files = dataSnapshot(in);
    // The lock file is the one new file, and it is empty; with it removed, the rest must match.
    EXPECT_EQ(files["kampane.lck"], "");
    files.erase("kampane.lck");
    EXPECT_TRUE(sameFiles(before, files));
}

// --- Daily reset ---------------------------------------------------------------

TEST_F(Pack, DailyResetClearsTodayOfEveryRecordAndNothingElse) {
    Kampan b = closedCampaign();
    a.DnesZobr = 5;
    a.UrlSite[KAMPAN_URL - 1] = 'X';  // not even a damaged field is touched
    c.DnesZobr = 0;
    const std::string tail(100, 'Z');  // a trailing piece is never a record
    // Written directly so that the 100-byte tail follows the three records.
    in.writeFile(in.dataFile("kampane.dat"), bytesOf({a, b, c}) + tail);
    CgiResult r = in.asAdmin("tvVynulovatDenni");
    ASSERT_EQ(r.status, 0) << r.out;
    // Only DnesZobr changes, and c's was already 0.
    a.DnesZobr = b.DnesZobr = 0;
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), bytesOf({a, b, c}) + tail);
    EXPECT_TRUE(r.has("<TITLE>List of Campaigns</TITLE>"));
    EXPECT_TRUE(r.has("<td>-</td><td>0</td></tr>"));
    // No row still ends with a's former count of 5.
    EXPECT_EQ(r.out.find("<td>5</td></tr>\n"), std::string::npos);
}

TEST_F(Pack, DailyResetOfAnUnwritableFileIsFatal) {
    std::filesystem::remove(in.dataFile("kampane.dat"));
    // A directory where the file should be makes opening it fail, so the reset stops with status
    // 1.
    std::filesystem::create_directory(in.dataFile("kampane.dat"));
    CgiResult r = in.asAdmin("tvVynulovatDenni");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.has("Error: Nepodarilo se otevrit soubor obsahujici jednotlive kampane:./data/kampane.dat\n"))
        << r.out;
}

// --- Clicks while packing and resetting --------------------------------------------

TEST(PackConcurrency, ClicksDuringPackingAndResetAreNeitherLostNorLoseRecords) {
    Instance in;
    in.init();
    std::vector<Kampan> records;
    std::vector<std::string> live;
    for (int i = 0; i < 8; ++i) {
        // Even i give live0, live2, live4 and live6; odd i give dead records that packing drops.
        std::string name = (i % 2 ? "dead" : "live") + std::to_string(i);
        Kampan k = makeKampan(name);
        k.stav_vypnout = i % 2;
        // Each record starts with today's count at 9, which the resets must clear while the clicks
        // leave it alone.
        k.DnesZobr = 9;
        records.push_back(k);
        if (!k.stav_vypnout) live.push_back(name);
    }
    in.writeRecords(records);

    // 4 workers send 40 clicks each, 160 in all. (w + i) % 4 gives every live campaign one click
    // from each worker per i, so each campaign gets 40.
    constexpr int WORKERS = 4, CLICKS = 40;
    std::atomic<int> failures{0}, finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < CLICKS; ++i) {
                const std::string& name = live[(w + i) % live.size()];
                CgiResult r = in.run(tvklikBin(), {{"QUERY_STRING", "qc=" + name + "&qspage=p"}});
                // A click fails the test if it errors or is not sent to the campaign's address.
                if (r.status != 0 || !r.has("Location: http://example.com/" + name + "\n")) ++failures;
            }
            ++finished;
        });
    }
    // Packing and resetting go on for as long as clicks arrive.
    for (int round = 0; round < 3 || finished < WORKERS; ++round) {
        EXPECT_EQ(in.asAdmin("tvPackKampan", {{"backup_data", "on"}}).status, 0);
        EXPECT_EQ(in.asAdmin("tvVynulovatDenni").status, 0);
    }
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(failures, 0);

    auto after = in.records();
    // Only the four live records remain, in their original order.
    ASSERT_EQ(after.size(), live.size());
    uint32_t clicks = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(after[i].nazev, live[i]);
        EXPECT_EQ(after[i].DnesZobr, 0u);
        // 160 / 4 = 40 clicks per campaign, so none was lost or counted twice while records moved.
        EXPECT_EQ(after[i].CelkemKlik, static_cast<uint32_t>(WORKERS * CLICKS / live.size())) << live[i];
        clicks += after[i].CelkemKlik;
        const std::string log = in.readFile(in.dataFile(live[i] + ".hit"));
        // Each hit log holds one line per click, 40 lines each.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), WORKERS * CLICKS / static_cast<int>(live.size()));
    }
    EXPECT_EQ(clicks, static_cast<uint32_t>(WORKERS * CLICKS));
}

}  // namespace
