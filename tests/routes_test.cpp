// The route table decides who may use a page: every protected row refuses
// wrong credentials (and a zone owner, where only the administrator may come)
// before the page writes anything, and the refusal changes no data file.
#include <gtest/gtest.h>

#include "admin/front/tervio.h"
#include "common/services.h"
#include "tests/campaign_fixtures.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

int headers(const CgiResult& r) {
    int n = 0;
    for (std::size_t at = r.out.find("Content-type:"); at != std::string::npos; at = r.out.find("Content-type:", at + 1))
        ++n;
    return n;
}

void expectRefusedAlone(const CgiResult& r, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_TRUE(r.has("Error: Unauthorized Access Into the System\n")) << what;
    EXPECT_EQ(headers(r), 1) << what << ": something was written before the refusal\n" << r.out;
}

}  // namespace

TEST(Routes, ProtectedRowsRefuseBeforeThePageWritesAndChangeNothing) {
    Instance in;
    in.init();
    in.writeFile(in.dataFile("zony.dat"), "z1\t" + zakodHeslo2("zp") + "\n");
    in.writeRecords({makeKampan("c1", "z1")});
    const auto before = dataSnapshot(in);
    int protectedRows = 0;
    for (const Route& route : tvRoutes()) {
        if (!route.form || route.access == Access::anyone) continue;
        ++protectedRows;
        // Fields a page would act on, so a page run by mistake would change data.
        const Fields fields = {{"kampanLog", "c1"}, {"kampan", "c1"}, {"backup_data", "on"}};
        for (const char* special : {"", "save"}) {
            in.forgetFailedLogins();  // every probe fails on purpose
            expectRefusedAlone(in.asAdmin(route.form, fields, special, "wrong"), route.form);
        }
        if (route.access == Access::administrator)
            expectRefusedAlone(asZone(in, "z1", "zp", route.form, fields), std::string(route.form) + " as zone");
    }
    EXPECT_GT(protectedRows, 0);
    EXPECT_TRUE(sameFiles(before, dataSnapshot(in)));
}

TEST(Routes, FirstRunSaveHandsOnToTheLoginAlone) {
    Instance in(false);
    CgiResult r = in.admin({{"tvIniPathData", "data"}, {"tvHideForm", "tvFrConf"}, {"tvHideSpecial", "save"},
                            {"setup_code", in.setupCode()}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(headers(r), 1) << r.out;
    EXPECT_TRUE(r.has("name=\"heslo\"")) << r.out;
    EXPECT_FALSE(r.has("List of Campaigns"));
    EXPECT_TRUE(in.exists(in.dir() / "tervio.conf"));
}

// A store that answers nothing fails every page late (after the drain's
// slice, inside the page): each answer still carries one header block, the
// error page alone when the failure came after the page began, and no data
// file changes.
TEST(Routes, StoreUnreachableGivesOneAnswerOnEveryPage) {
    Instance in;
    in.writeConf();
    const std::string noServer = "unix:" + (in.dir() / "no-server.sock").string();
    in.writeFile(in.dir() / "tervio.conf", in.readFile(in.dir() / "tervio.conf") + "\n" + noServer + "\n");
    in.init();
    auto unlocked = [&] {
        auto files = dataSnapshot(in);
        std::erase_if(files, [](const auto& f) { return f.first.ends_with(".lck"); });
        return files;
    };
    const auto before = unlocked();
    auto expectOneHead = [](const CgiResult& r, const std::string& what) {
        EXPECT_EQ(headers(r), 1) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find("Status:"), r.out.rfind("Status:")) << what;
    };
    int failed = 0;
    for (const Route& route : tvRoutes()) {
        if (!route.form) continue;
        const Fields fields = {{"kampanLog", "c1"}, {"kampan", "c1"}};
        CgiResult r = in.asAdmin(route.form, fields);
        expectOneHead(r, route.form);
        if (r.has("Error: ")) ++failed;
    }
    CgiResult graph = in.run(tervioBin(), {{"QUERY_STRING", "tvgr_k=c1&tvgr_d=7"}});
    EXPECT_EQ(graph.out.find("Content-type:"), graph.out.rfind("Content-type:")) << graph.out;
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(sameFiles(before, unlocked()));
}
