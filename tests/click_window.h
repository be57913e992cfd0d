// The repeated-click window's file (common/recent_clicks.h) as the tests
// prepare it: a counted click remembered at a chosen time, written into its
// slot by the layout of the format header, without taking the lock (a test
// may hold it as a click in progress would).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "common/recent_clicks.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

namespace tvtest {

// tervio.conf with the repeated-click window as line 15.
inline void writeConfWithWindow(Instance& in, const std::string& seconds) {
    in.writeConf();
    in.writeFile(in.dir() / "tervio.conf", in.readFile(in.dir() / "tervio.conf") + seconds + "\n");
}

// Waits for the next second to begin and returns it: a test of the window's
// edge has then most of a second before the clock turns.
inline int64_t freshSecond() {
    const int64_t start = std::time(nullptr);
    while (std::time(nullptr) == start) ::usleep(2000);
    return std::time(nullptr);
}

// Remembers a counted click of `address` on `campaign` at `at` in the
// instance's recent_clicks.dat (laid out first when missing): in the slot it
// already has, else the first empty one of its bucket.
inline void rememberClick(const Instance& in, const std::string& address, const std::string& campaign,
                          int64_t at) {
    const std::string path = in.dataFile("recent_clicks.dat").string();
    if (!in.exists(path)) {
        copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
        RecentClicks layout;
        ASSERT_TRUE(layout.open().ok());
    }
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    RecentClickSlot slot{};
    slot.time = at;
    slot.hash = recentClickHash(address, campaign);
    std::strncpy(slot.campaign, campaign.c_str(), sizeof slot.campaign - 1);
    std::strncpy(slot.address, address.c_str(), sizeof slot.address - 1);
    const off_t bucket =
        static_cast<off_t>(sizeof(RecentClicksHeader) + (slot.hash % RECENT_BUCKETS) * RECENT_BUCKET_SIZE);
    for (uint32_t i = 0; i < RECENT_SLOTS; ++i) {
        RecentClickSlot there{};
        const off_t where = bucket + static_cast<off_t>(i * sizeof there);
        ASSERT_EQ(::pread(fd, &there, sizeof there, where), static_cast<ssize_t>(sizeof there));
        if (there.time == 0 || (there.hash == slot.hash && std::strcmp(there.campaign, slot.campaign) == 0 &&
                                std::strcmp(there.address, slot.address) == 0)) {
            ASSERT_EQ(::pwrite(fd, &slot, sizeof slot, where), static_cast<ssize_t>(sizeof slot));
            break;
        }
    }
    ::close(fd);
}

}  // namespace tvtest
