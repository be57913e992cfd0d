// The repeated-click window's file (common/recent_clicks.h) through its
// class: the rule at the edge, a full bucket, reuse of aged entries, and a
// file of another layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "common/recent_clicks.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace {

// Looks up a click and, when it counts, remembers it as a click does;
// true when it was repeated.
bool clickAt(const std::string& address, const std::string& campaign, int64_t now, long window) {
    RecentClicks recent;
    EXPECT_TRUE(recent.open().ok());
    bool repeated = false;
    EXPECT_TRUE(recent.lookup(address, campaign, now, window, repeated).ok());
    if (!repeated) {
        EXPECT_TRUE(recent.remember().ok());
    }
    return repeated;
}

// Addresses whose keys with `campaign` fall into one bucket.
std::vector<std::string> sameBucket(const std::string& campaign, std::size_t count) {
    std::vector<std::string> found;
    const uint64_t bucket = recentClickHash("10.0.0.0", campaign) % RECENT_BUCKETS;
    for (int i = 0; found.size() < count; ++i) {
        std::string a = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                        std::to_string(i % 256);
        if (recentClickHash(a, campaign) % RECENT_BUCKETS == bucket) found.push_back(a);
    }
    return found;
}

class RecentClicksFile : public ::testing::Test {
protected:
    void SetUp() override { copyText(tvIniPathData, sizeof tvIniPathData, (in_.data().string() + "/").c_str()); }
    Instance in_;
};

}  // namespace

TEST(ClickWindowRule, TheWindowsLengthIsStillARepeat) {
    EXPECT_TRUE(clickRepeats(1000, 1030, 30));
    EXPECT_FALSE(clickRepeats(1000, 1031, 30));
    EXPECT_TRUE(clickRepeats(1000, 1000, 30));
    EXPECT_TRUE(clickRepeats(1000, 990, 30));  // the clock went back
}

TEST_F(RecentClicksFile, RemembersPerAddressAndCampaign) {
    const int64_t t = 1'700'000'000;
    EXPECT_FALSE(clickAt("10.0.0.1", "shop", t, 30));
    EXPECT_TRUE(clickAt("10.0.0.1", "shop", t + 30, 30));
    EXPECT_FALSE(clickAt("10.0.0.2", "shop", t + 1, 30));
    EXPECT_FALSE(clickAt("10.0.0.1", "other", t + 1, 30));
    // A repeat is not remembered: the window runs from the counted click.
    EXPECT_FALSE(clickAt("10.0.0.1", "shop", t + 31, 30));
    EXPECT_TRUE(clickAt("10.0.0.1", "shop", t + 61, 30));
    EXPECT_EQ(fs::file_size(in_.dataFile("recent_clicks.dat")), RECENT_FILE_SIZE);
}

// A bucket full of live entries gives up its oldest; aged entries are free.
TEST_F(RecentClicksFile, AFullBucketForgetsItsOldestFirst) {
    const int64_t t = 1'700'000'000;
    std::vector<std::string> a = sameBucket("shop", RECENT_SLOTS + 1);
    for (std::size_t i = 0; i < RECENT_SLOTS; ++i) EXPECT_FALSE(clickAt(a[i], "shop", t + i, 100));
    EXPECT_FALSE(clickAt(a[RECENT_SLOTS], "shop", t + 10, 100));  // takes a[0]'s slot
    EXPECT_FALSE(clickAt(a[0], "shop", t + 11, 100));             // forgotten: counted, takes a[1]'s
    for (std::size_t i = 2; i <= RECENT_SLOTS; ++i) EXPECT_TRUE(clickAt(a[i], "shop", t + 12, 100)) << i;
    EXPECT_TRUE(clickAt(a[0], "shop", t + 12, 100));
    // Long after, every slot is free again and nothing is a repeat.
    for (std::size_t i = 0; i <= RECENT_SLOTS; ++i) EXPECT_FALSE(clickAt(a[i], "shop", t + 1000, 100)) << i;
}

TEST_F(RecentClicksFile, AFileOfAnotherLayoutStartsEmpty) {
    const int64_t t = 1'700'000'000;
    for (const std::string& bytes : {std::string("junk"), std::string(RECENT_FILE_SIZE, 'x')}) {
        in_.writeFile(in_.dataFile("recent_clicks.dat"), bytes);
        EXPECT_FALSE(clickAt("10.0.0.1", "shop", t, 30));
        EXPECT_TRUE(clickAt("10.0.0.1", "shop", t + 1, 30));
        EXPECT_EQ(fs::file_size(in_.dataFile("recent_clicks.dat")), RECENT_FILE_SIZE);
    }
}
