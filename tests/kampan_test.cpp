// The campaign file: record layout and the shared operations on kampane.dat.
#include <gtest/gtest.h>

#include <cstring>

#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

struct KampanFile : ::testing::Test {
    Instance in;
    void SetUp() override {
        std::string dir = in.data().string() + "/";
        copyText(tvIniPathData, sizeof tvIniPathData, dir.c_str());
        in.writeRecords({});
    }
    std::string bytes() { return in.readFile(in.dataFile("kampane.dat")); }
};

std::vector<std::string> names(const std::vector<Kampan>& records) {
    std::vector<std::string> out;
    for (const Kampan& k : records) out.emplace_back(k.nazev);
    return out;
}

}  // namespace

TEST(KampanLayout, FieldBytesLandAtTheirOffsets) {
    Kampan k{};
    k.CelkemKlik = 0x01020304;
    setField(k.UrlSite, "http://x");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&k);
    EXPECT_EQ(p[140], 0x04);
    EXPECT_EQ(p[143], 0x01);
    EXPECT_EQ(std::memcmp(p + 156, "http://x", 9), 0);
}

TEST_F(KampanFile, AppendFindAndEdit) {
    tvKampaneAkce(makeKampan("abc"), "a", "");
    tvKampaneAkce(makeKampan("ab"), "a", "");
    EXPECT_EQ(bytes().size(), 2 * KAMPAN_SIZE);
    Kampan found = tvKampaneAkce(Kampan{}, "f", "ab");
    EXPECT_STREQ(found.nazev, "ab");
    EXPECT_STREQ(found.UrlSite, "http://example.com/ab");
    // Editing may rename: the record is replaced in place.
    Kampan renamed = makeKampan("xyz");
    Kampan before = tvKampaneAkce(renamed, "e", "abc");
    EXPECT_STREQ(before.nazev, "abc");
    EXPECT_EQ(names(in.records()), (std::vector<std::string>{"xyz", "ab"}));
    EXPECT_EQ(SpocitejNazvy("ab", "n"), 1);
    EXPECT_EQ(SpocitejNazvy("a", "n"), 0);
}

TEST_F(KampanFile, AppendOverwritesATrailingPiece) {
    tvKampaneAkce(makeKampan("one"), "a", "");
    in.writeFile(in.dataFile("kampane.dat"), bytes() + std::string(100, 'x'));
    tvKampaneAkce(makeKampan("two"), "a", "");
    EXPECT_EQ(bytes().size(), 2 * KAMPAN_SIZE);
    EXPECT_EQ(names(in.records()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(KampanFile, TruncatedFileYieldsWholeRecordsAndKeepsTheTail) {
    Kampan a = makeKampan("a", "z");
    in.writeRecords({a, makeKampan("b", "z")});
    std::string tail(77, 'q');
    in.writeFile(in.dataFile("kampane.dat"), bytes() + tail);
    EXPECT_EQ(SpocitejNazvy("z", "z"), 2);
    ZmenHodnotu("z", "y", "z");
    std::string after = bytes();
    EXPECT_EQ(after.substr(2 * KAMPAN_SIZE), tail);
    EXPECT_EQ(SpocitejNazvy("y", "z"), 2);
}

TEST_F(KampanFile, CountAndRenameByKind) {
    Kampan a = makeKampan("a", "A");
    setField(a.skupina, "A");
    setField(a.oblast, "A");
    Kampan b = makeKampan("b");
    setField(b.skupina, " ");
    Kampan c = makeKampan("c");
    in.writeRecords({a, b, c});
    EXPECT_EQ(SpocitejNazvy(" ", "s"), 1);
    EXPECT_EQ(SpocitejNazvy("", "s"), 1);
    EXPECT_EQ(SpocitejNazvy("A", "x"), 0);
    std::string before = bytes();
    ZmenHodnotu("A", "B", "z");
    std::string after = bytes();
    std::vector<Kampan> r = in.records();
    EXPECT_STREQ(r[0].zona, "B");
    EXPECT_STREQ(r[0].skupina, "A");
    EXPECT_STREQ(r[0].oblast, "A");
    // Only the zone field of the first record changed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool inZone = i >= offsetof(Kampan, zona) && i < offsetof(Kampan, zona) + KAMPAN_ZONA;
        if (!inZone) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
}

TEST_F(KampanFile, FailuresAreFatal) {
    in.writeRecords({makeKampan("a")});
    EXPECT_EXIT(tvKampaneAkce(Kampan{}, "f", "zz"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(tvKampaneAkce(makeKampan("zz"), "e", "zz"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(tvKampaneAkce(Kampan{}, "q", ""), ::testing::ExitedWithCode(1), "");
    std::string log = in.readFile(in.dataFile("tervio.log"));
    EXPECT_NE(log.find("ERROR\tNepodarilo se nalezt kampan: zz\t"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR\ttvKampaneAkce zavol\xE1na nezn\xE1m\xE1 volba: \t"), std::string::npos);
    std::filesystem::remove(in.dataFile("kampane.dat"));
    EXPECT_EXIT(SpocitejNazvy("a", "n"), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(names(in.records()), std::vector<std::string>{});
}
