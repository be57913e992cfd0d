// The campaign file: record layout and the shared operations on kampane.dat.
#include <gtest/gtest.h>

#include <cstring>

#include "common/campaign_store.h"
#include "common/kampan.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// The library runs in this process, so the fixture points its global data directory at the
// instance's data/ (with a trailing slash) and starts each test with an empty kampane.dat.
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

// The wrappers' results, their Status checked.
Kampan act(const Kampan& rec, const char* action, const char* name) {
    // tvKampaneAkce as used below: "a" appends rec, "f" copies the record named `name` into out,
    // and "e" replaces that record with rec and returns the old one in out.
    Kampan out{};
    EXPECT_TRUE(tvKampaneAkce(rec, action, name, out).ok()) << action << " " << name;
    return out;
}

int count(const char* name, const char* kind) {
    // n starts at -1, so a failed count shows up as -1 instead of a plausible number.
    int n = -1;
    EXPECT_TRUE(SpocitejNazvy(name, kind, n).ok());
    return n;
}

}  // namespace

// The record is a fixed binary layout. CelkemKlik's bytes lie at offsets 140 to 143 with the low
// byte first, and UrlSite starts at 156. The nine compared bytes are the text and its terminating
// zero.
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
    act(makeKampan("abc"), "a", "");
    act(makeKampan("ab"), "a", "");
    // Each append adds exactly KAMPAN_SIZE bytes.
    EXPECT_EQ(bytes().size(), 2 * KAMPAN_SIZE);
    // Find matches whole names: "ab" finds the second record, not "abc", which was appended first.
    Kampan found = act(Kampan{}, "f", "ab");
    EXPECT_STREQ(found.nazev, "ab");
    EXPECT_STREQ(found.UrlSite, "http://example.com/ab");
    // Editing may rename: the record is replaced in place.
    Kampan renamed = makeKampan("xyz");
    // Editing "abc" with a record named "xyz" keeps the record at position 0 and returns the old
    // contents.
    Kampan before = act(renamed, "e", "abc");
    EXPECT_STREQ(before.nazev, "abc");
    EXPECT_EQ(names(in.records()), (std::vector<std::string>{"xyz", "ab"}));
    // Kind "n" counts by whole name, so "a" counts none even though "ab" starts with it.
    EXPECT_EQ(count("ab", "n"), 1);
    EXPECT_EQ(count("a", "n"), 0);
}

// The next append overwrites a 100-byte partial record at the end, so the file ends up as exactly
// two whole records.
TEST_F(KampanFile, AppendOverwritesATrailingPiece) {
    act(makeKampan("one"), "a", "");
    in.writeFile(in.dataFile("kampane.dat"), bytes() + std::string(100, 'x'));
    act(makeKampan("two"), "a", "");
    EXPECT_EQ(bytes().size(), 2 * KAMPAN_SIZE);
    EXPECT_EQ(names(in.records()), (std::vector<std::string>{"one", "two"}));
}

// A 77-byte tail follows two records. Counting and renaming see only the whole records, and the
// rename leaves the tail's bytes untouched.
TEST_F(KampanFile, TruncatedFileYieldsWholeRecordsAndKeepsTheTail) {
    Kampan a = makeKampan("a", "z");
    in.writeRecords({a, makeKampan("b", "z")});
    std::string tail(77, 'q');
    in.writeFile(in.dataFile("kampane.dat"), bytes() + tail);
    EXPECT_EQ(count("z", "z"), 2);
    // ZmenHodnotu(old, new, kind) with kind "z" renames zone z to y in both records.
    EXPECT_TRUE(ZmenHodnotu("z", "y", "z").ok());
    std::string after = bytes();
    EXPECT_EQ(after.substr(2 * KAMPAN_SIZE), tail);
    EXPECT_EQ(count("y", "z"), 2);
}

// Group " " and the default empty group are counted apart, one each, so a space does not count as
// empty. The unknown kind "x" counts none.
TEST_F(KampanFile, CountAndRenameByKind) {
    Kampan a = makeKampan("a", "A");
    setField(a.skupina, "A");
    setField(a.oblast, "A");
    Kampan b = makeKampan("b");
    setField(b.skupina, " ");
    Kampan c = makeKampan("c");
    in.writeRecords({a, b, c});
    EXPECT_EQ(count(" ", "s"), 1);
    EXPECT_EQ(count("", "s"), 1);
    EXPECT_EQ(count("A", "x"), 0);
    std::string before = bytes();
    // Renaming zone A must leave skupina and oblast alone even though they hold the same text.
    EXPECT_TRUE(ZmenHodnotu("A", "B", "z").ok());
    std::string after = bytes();
    std::vector<Kampan> r = in.records();
    EXPECT_STREQ(r[0].zona, "B");
    EXPECT_STREQ(r[0].skupina, "A");
    EXPECT_STREQ(r[0].oblast, "A");
    // Only the zone field of the first record changed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        // offsetof gives the byte range of zona in the first record. Every other byte, including
        // those of later records, must match.
        bool inZone = i >= offsetof(Kampan, zona) && i < offsetof(Kampan, zona) + KAMPAN_ZONA;
        if (!inZone) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
}

// Failures come back to the caller, which decides about the request; the
// file stays as it was.
TEST_F(KampanFile, FailuresReturnTheirTexts) {
    // Each failing case runs on the same one-record file and must leave its bytes unchanged. An
    // unknown action is reported as an error but not as not-found.
    in.writeRecords({makeKampan("a")});
    const std::string before = bytes();
    struct Case {
        const char* action;
        const char* name;
        std::string message, detail;
        bool notFound;
    };
    const Case cases[] = {
        {"f", "zz", "Nepodarilo se nalezt kampan:", "zz", true},
        {"e", "zz", "Nepodarilo se nalezt kampan:", "zz", true},
        {"f", "", "Nepodarilo se nalezt kampan:", "", true},
        {"q", "", "tvKampaneAkce zavol\xE1na nezn\xE1m\xE1 volba:", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        Kampan out;
        // The record passed in is named zz, so "e" fails because no record named zz exists to
        // replace.
        Status s = tvKampaneAkce(makeKampan("zz"), c.action, c.name, out);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.isNotFound(), c.notFound);
        EXPECT_EQ(s.message(), c.message);
        EXPECT_EQ(s.detail(), c.detail);
        EXPECT_EQ(bytes(), before);
    }
    // Without the file, counting reports its path, and renaming fails without creating it.
    std::filesystem::remove(in.dataFile("kampane.dat"));
    int count = -1;
    Status s = SpocitejNazvy("a", "n", count);
    EXPECT_EQ(s.message(), "Nepodarilo se otevrit soubor obsahujici jednotlive kampane:");
    EXPECT_EQ(s.detail(), in.dataFile("kampane.dat").string());
    EXPECT_FALSE(ZmenHodnotu("a", "b", "z").ok());
    EXPECT_FALSE(in.exists(in.dataFile("kampane.dat")));
}

// The store's refusals and partial writes leave the file as it was, and
// read-modify-writes change nothing but what the caller changed.
TEST_F(KampanFile, StoreRefusesDuplicatesAndWritesOnlyWhatChanged) {
    // A duplicate name is reported through `same` rather than as a failure. Appending "a" again,
    // or renaming b to a, returns ok, sets same to 1 and writes nothing.
    CampaignStore& store = campaignStore();
    in.writeRecords({makeKampan("a", "z"), makeKampan("b", "y")});
    const std::string before = bytes();
    int same = -1;
    ASSERT_TRUE(store.append(makeKampan("a"), &same).ok());
    EXPECT_EQ(same, 1);
    ASSERT_TRUE(store.edit("b", [](Kampan& k) { setField(k.nazev, "a"); }, &same).ok());
    EXPECT_EQ(same, 1);
    EXPECT_EQ(bytes(), before);
    EXPECT_TRUE(store.edit("zz", [](Kampan&) {}).isNotFound());
    // A damaged text field in a record that is not changed stays as stored.
    std::string damaged = before;
    // The last byte of UrlSite in the first record is made non-zero, so that field has no
    // terminator.
    damaged[offsetof(Kampan, UrlSite) + KAMPAN_URL - 1] = 'x';
    in.writeFile(in.dataFile("kampane.dat"), damaged);
    // The callback returns whether it changed the record. Only the zone-y record is rewritten, so
    // the first record keeps its stored bytes.
    ASSERT_TRUE(store.editAll([](Kampan& k) {
        if (k.zona[0] != 'y') return false;
        k.DnesZobr = 7;
        return true;
    }).ok());
    std::string after = bytes();
    EXPECT_EQ(after.substr(0, KAMPAN_SIZE), damaged.substr(0, KAMPAN_SIZE));
    EXPECT_EQ(in.records()[1].DnesZobr, 7u);

    std::vector<Kampan> dropped;
    // pack keeps the records the predicate accepts. The one it drops, record a in zone z, comes
    // back byte for byte as stored, damaged field included.
    ASSERT_TRUE(store.pack([](const Kampan& k) { return k.zona[0] == 'y'; }, dropped).ok());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(std::memcmp(&dropped[0], damaged.data(), KAMPAN_SIZE), 0);
    EXPECT_EQ(names(in.records()), std::vector<std::string>{"b"});
}

// countClick looks the campaign up and calls the lines callback. Only when the callback succeeds
// does it store the raised click count and hand back the record in k. For an unknown name it
// returns not-found without calling the callback. A callback error is returned as it is, and the
// file is left unchanged.
TEST_F(KampanFile, ClickCountGoesWithItsLines) {
    CampaignStore& store = campaignStore();
    in.writeRecords({makeKampan("a")});
    const std::string before = bytes();
    Kampan k;
    ClickWindow window;  // off
    int written = 0;
    auto lines = [&](const Kampan&) {
        ++written;
        return Status::OK();
    };
    EXPECT_TRUE(store.countClick("nobody", window, lines, k).isNotFound());
    EXPECT_EQ(written, 0);
    Status refused =
        store.countClick("a", window, [](const Kampan&) { return Status::Error("Not open file", "x"); }, k);
    EXPECT_EQ(refused.message(), "Not open file");
    EXPECT_EQ(bytes(), before);
    ASSERT_TRUE(store.countClick("a", window, lines, k).ok());
    EXPECT_EQ(written, 1);
    EXPECT_EQ(k.CelkemKlik, 1u);
    EXPECT_EQ(in.records()[0].CelkemKlik, 1u);
}
