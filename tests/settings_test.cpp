// Settings whole at every read, in a long-lived worker as in a CGI program,
// and the store switch of the configuration form: the campaign records move
// with a new store address or the address is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hiredis/hiredis.h>

#include "common/kampan.h"
#include "common/redis_store.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"
#include "tests/redis_server.h"

using namespace tvtest;

namespace {

class Settings : public WithRedis {
protected:

    bool storeHasRecordsKey() const {
        Reply r;
        EXPECT_TRUE(connection().command({"EXISTS", redis_keys::CAMPAIGNS}, r).ok());
        return r && r->integer == 1;
    }
    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static long hitLines(const Instance& in, const std::string& campaign, char type) {
        long n = 0;
        for (const std::string& line : linesOf(in.readFile(in.dataFile(campaign + ".hit"))))
            if (line.find(std::string("\t") + type + "\t") != std::string::npos) ++n;
        return n;
    }
    // The store address and the click window as lines 15 and 16.
    void withStoreAndWindow(const Instance& in, const std::string& window) const {
        std::ofstream(in.dir() / "tervio.conf", std::ios::app) << window << "\n" << address() << "\n";
    }
};

CgiResult workerDisplay(const Instance& in) {
    return in.fastcgi(tvbannerBin(), {{"QUERY_STRING", "page=p"}, {"SCRIPT_NAME", "/cgi-bin/tvbanner"}});
}

CgiResult workerClick(const Instance& in, const std::string& from) {
    return in.fastcgi(tvklikBin(),
                      {{"QUERY_STRING", "qc=a"}, {"SCRIPT_NAME", "/cgi-bin/tvklik"}, {"REMOTE_ADDR", from}});
}

}  // namespace

// Every row has a default; a process starts with them and resetSettings
// brings them back after any reading.
TEST(SettingsDefaults, AProcessStartsWithThemAndAResetBringsThemBack) {
    auto values = [] {
        std::vector<std::string> out;
        for (const Setting& s : settingsTable()) {
            if (s.kind == SettingKind::flag) out.push_back(std::to_string(*s.flag));
            else if (s.kind == SettingKind::seconds) out.push_back(std::to_string(*s.number));
            else if (s.text) out.push_back(s.text);
        }
        return out;
    };
    EXPECT_EQ(std::string(tvIniPathData), "./data/");
    EXPECT_EQ(tvIniCookies, 1);
    EXPECT_EQ(std::string(tvIniHlpHtml), HOME_PAGE);
    EXPECT_EQ(std::string(tvIniGeneralUrl), "http://");
    const std::vector<std::string> fresh = values();
    for (const Setting& s : settingsTable()) {
        ASSERT_NE(s.byDefault, nullptr) << s.form;
        tvConfLine(s.line, "77");
    }
    EXPECT_NE(values(), fresh);
    resetSettings();
    EXPECT_EQ(values(), fresh);
}

// A tervio.conf of 16 lines (store address, click window) saved again as 14:
// the same workers count the next display and clicks in the files, with the
// window off, as a fresh process reading the 14 lines would.
TEST_F(Settings, LinesGoneFromTheFileAreTheirDefaultsInAWorker) {
    Instance in;
    in.writeRecords({makeKampan("a")});
    in.writeFile(in.dataFile("nonssi.log"), "");
    {
        RedisCampaignStore store;
        store.use(address());
        std::string bytes = in.readFile(in.dataFile("kampane.dat"));
        ASSERT_TRUE(store.replaceAll(bytes).ok());
    }
    withStoreAndWindow(in, "30");
    ASSERT_EQ(linesOf(in.readFile(in.dir() / "tervio.conf")).size(), 16u);

    ASSERT_EQ(workerDisplay(in).status, 0);
    ASSERT_EQ(workerClick(in, "10.1.1.1").status, 0);
    EXPECT_EQ(streamLength(), 2) << "counted into the shared store while its address is set";
    EXPECT_FALSE(in.exists(in.dataFile("a.hit")));
    const pid_t shower = in.workerPid(tvbannerBin()), clicker = in.workerPid(tvklikBin());

    in.writeConf();  // saved again without lines 15 and 16
    ASSERT_EQ(linesOf(in.readFile(in.dir() / "tervio.conf")).size(), 14u);
    CgiResult shown = workerDisplay(in);
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(workerClick(in, "10.1.1.1").status, 0);

    EXPECT_EQ(hitLines(in, "a", 'R'), 1);
    EXPECT_EQ(hitLines(in, "a", 'C'), 2) << "the click window of the old file is still applied";
    ASSERT_EQ(in.records().size(), 1u);
    EXPECT_EQ(in.records()[0].CelkemZobr, 1u);
    EXPECT_EQ(in.records()[0].CelkemKlik, 2u);
    EXPECT_EQ(streamLength(), 2);
    EXPECT_EQ(in.workerPid(tvbannerBin()), shower);
    EXPECT_EQ(in.workerPid(tvklikBin()), clicker);
}

// A request that fails before it reads its environment logs no address of
// the request before it: the worker starts each one as a fresh process.
TEST_F(Settings, AWorkerForgetsTheVisitorOfTheRequestBefore) {
    Instance in;
    in.writeRecords({makeKampan("a")});
    in.writeFile(in.dataFile("nonssi.log"), "");
    ASSERT_EQ(workerClick(in, "10.1.1.1").status, 0);
    fs::remove(in.dir() / "tervio.conf");
    EXPECT_EQ(workerClick(in, "10.2.2.2").status, 1);
    std::vector<std::string> log = linesOf(in.readFile(in.dataFile("tervio.log")));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("Configuration file not found"), std::string::npos) << log.back();
    EXPECT_EQ(log.back().find("10.1.1.1"), std::string::npos) << log.back();
}

namespace {

// The configuration form as the browser sends it, with a store address and
// the move chosen with it.
Fields confForm(const std::string& store, const std::string& move) {
    return {{"tvIniPathData", "./data/"}, {"tvIniCookies", "on"},          {"tvIniFileStyl", ""},
            {"tvIniHlpHtml", "/help.html"}, {"tvIniBanHtml", "http://"},   {"tvIniTextPred", ""},
            {"tvIniTextZa", ""},             {"tvIniGeneralBanner", "http://"}, {"tvIniGeneralUrl", "http://"},
            {"tvIniTvklikPath", "/cgi-bin/tvklik"}, {"tvIniOknoKliku", "0"}, {"tvIniStore", store},
            {"tvStoreMove", move}};
}

}  // namespace

// Files -> shared store -> files on the form, with a worker displaying and
// clicking all along: every counter and every hit line is kept, and the
// worker counts where tervio.conf says at each step. A new address without
// the move, an unreachable address, a store that is not empty and a move
// that does not fit the address are refused and change nothing.
TEST_F(Settings, TheFormMovesTheCampaignsWithTheStoreOrRefuses) {
    Instance in;
    in.init();
    in.writeRecords({makeKampan("a", "", {{"CelkemZobr", "40"}, {"CelkemKlik", "4"}, {"DnesZobr", "7"}}),
                     makeKampan("b", "", {{"CelkemZobr", "9"}})});
    in.writeFile(in.dataFile("nonssi.log"), "");
    ASSERT_EQ(workerClick(in, "10.1.1.1").status, 0);  // in the files
    const std::string hitsA = in.readFile(in.dataFile("a.hit"));
    ASSERT_EQ(linesOf(hitsA).size(), 1u);
    const std::string records = in.readFile(in.dataFile("kampane.dat"));
    const std::string conf = in.readFile(in.dir() / "tervio.conf");

    const std::string unreachable = "unix:" + (in.dir() / "no-redis.sock").string();
    struct Refusal {
        const char* what;
        std::string store, move, message;
        bool fullStore;
    } refusals[] = {
        {"a new address without the move", address(), "", "choose a move with the new address", false},
        {"an unreachable address", unreachable, "in", "Shared store unreachable: " + unreachable, false},
        {"a store that holds records", address(), "in", "The shared store is not empty:", true},
        {"the move that does not go with the address", address(), "out", "choose: move into the shared store",
         false},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        Reply reply;
        if (r.fullStore) {
            ASSERT_TRUE(connection().command({"SET", redis_keys::CAMPAIGNS, records}, reply).ok());
        }
        CgiResult page = in.asAdmin("tvFrConf", confForm(r.store, r.move), "save");
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_TRUE(page.has("bgcolor=\"#FF0000\"")) << page.out;
        EXPECT_TRUE(page.has(r.message)) << page.out;
        EXPECT_TRUE(page.has("name=\"tvIniStore\" size=\"50\" maxlength=\"255\" value=\"" + r.store + "\""))
            << "what was typed is kept";
        EXPECT_EQ(in.readFile(in.dir() / "tervio.conf"), conf);
        EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), records);
        EXPECT_EQ(storeHasRecordsKey(), r.fullStore);
        ASSERT_TRUE(connection().command({"DEL", redis_keys::CAMPAIGNS}, reply).ok());
    }

    // Into the shared store.
    CgiResult in1 = in.asAdmin("tvFrConf", confForm(address(), "in"), "save");
    ASSERT_EQ(in1.status, 0) << in1.err;
    EXPECT_TRUE(in1.has("Moved into the shared store: 2 campaign records with their counters")) << in1.out;
    EXPECT_TRUE(in1.has("value=\"a\" name=\"NazevKampane\"")) << "the list after saving reads the store";
    EXPECT_EQ(linesOf(in.readFile(in.dir() / "tervio.conf")).at(15), address());
    EXPECT_EQ(storedRecords(), records);
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), "") << "no record stays behind in the files";

    // The same worker counts there now.
    ASSERT_EQ(workerDisplay(in).status, 0);
    ASSERT_EQ(workerClick(in, "10.1.1.1").status, 0);
    EXPECT_EQ(streamLength(), 2);
    EXPECT_EQ(in.readFile(in.dataFile("a.hit")), hitsA);

    // Back to files: the waiting lines are drained first (this very page
    // drains before it answers, the move once more), the records follow.
    CgiResult out = in.asAdmin("tvFrConf", confForm("", "out"), "save");
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_TRUE(out.has("Moved back to files: 2 campaign records with their counters")) << out.out;
    EXPECT_TRUE(out.has("value=\"a\" name=\"NazevKampane\"")) << "the list after saving reads the files";
    EXPECT_EQ(linesOf(in.readFile(in.dir() / "tervio.conf")).size(), 14u);
    EXPECT_EQ(storedRecords(), "") << "no record stays behind in the shared store";
    EXPECT_EQ(streamLength(), 0);
    ASSERT_EQ(workerDisplay(in).status, 0);  // in the files again

    const std::vector<Kampan> back = in.records();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].CelkemZobr + back[1].CelkemZobr, 40u + 9u + 2u);
    EXPECT_EQ(back[0].DnesZobr + back[1].DnesZobr, 7u + 2u);
    EXPECT_EQ(back[0].CelkemKlik, 4u + 2u);
    EXPECT_EQ(in.readFile(in.dataFile("a.hit")).rfind(hitsA, 0), 0u) << "the old lines stay first";
    EXPECT_EQ(hitLines(in, "a", 'C'), 2);
    EXPECT_EQ(hitLines(in, "a", 'R') + hitLines(in, "b", 'R'), 2);
}

// A display that comes while the records move, into the shared store or
// back, waits for the lock of the store left and is then either counted
// where the records are or answered with the backup banner: never counted
// into the store that is emptied.
TEST_F(Settings, ADisplayDuringTheMoveIsNotCountedIntoTheStoreLeft) {
    for (const bool intoStore : {true, false}) {
        SCOPED_TRACE(intoStore ? "into the shared store" : "back to files");
        SetUp();  // an empty store for each
        Instance in;
        in.init();
        in.writeRecords({makeKampan("a")});
        in.writeFile(in.dataFile("nonssi.log"), "");
        if (!intoStore) {
            ASSERT_TRUE(in.asAdmin("tvFrConf", confForm(address(), "in"), "save").has("Moved into"));
        }
        ASSERT_EQ(workerDisplay(in).status, 0);  // counted in the store in use
        const fs::path pause = in.dir() / "switch.pause";
        Fields form = confForm(intoStore ? address() : "", intoStore ? "in" : "out");
        for (const auto& [name, value] : Fields{{"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                                                {"tvHideUser", "administrator"}, {"tvHidePass", in.token()}})
            form.emplace_back(name, value);
        CgiResult saved, during;
        std::thread admin([&] { saved = in.admin(form, {{"TERVIO_SWITCH_PAUSE", pause.string()}}); });
        for (int i = 0; i < 1000 && !fs::exists(pause); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool paused = fs::exists(pause);
        std::thread display([&] { during = workerDisplay(in); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fs::remove(pause);
        admin.join();
        display.join();
        ASSERT_TRUE(paused) << "the switch did not reach its pause: " << saved.out;
        ASSERT_EQ(saved.status, 0) << saved.err;
        ASSERT_TRUE(saved.has(" 1 campaign records")) << saved.out;
        ASSERT_EQ(during.status, 0) << during.err;
        const std::string bytes = intoStore ? storedRecords() : in.readFile(in.dataFile("kampane.dat"));
        ASSERT_EQ(bytes.size(), sizeof(Kampan));
        Kampan k;
        std::memcpy(&k, bytes.data(), sizeof k);
        const bool bannerShown = during.has("Set-Cookie: a=");
        EXPECT_EQ(k.CelkemZobr, bannerShown ? 2u : 1u) << during.out;
        EXPECT_EQ(intoStore ? in.readFile(in.dataFile("kampane.dat")) : storedRecords(), "");
    }
}
