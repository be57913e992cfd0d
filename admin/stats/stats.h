// Hit-log statistics: the line reader, the day index and what the
// statistics pages share (the line format and splitter: common/hit_log.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/hit_log.h"

// Hands out the lines of a file whole, of any length, without their "\n";
// a last line without "\n" is still a line. A line handed out stays valid
// until the next call. The file is mapped a window at
// a time, so lines are read in place and memory stays small whatever the
// file's size. What is appended after opening is not read; the logs only
// grow (a truncated file would end the process on its next page).
class LogReader {
public:
    static constexpr std::size_t WINDOW = 2 << 20;
    // window: bytes mapped at once, a multiple of the page size.
    explicit LogReader(const std::string& path, std::size_t window = WINDOW);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    bool opened() const { return fd_ >= 0; }
    bool next(std::string_view& line);
private:
    bool mapNext();
    int fd_;
    std::size_t window_;
    uint64_t size_ = 0;         // the file's size when opened
    uint64_t offset_ = 0;       // file offset of the next window
    const char* map_ = nullptr;
    std::size_t mapLen_ = 0;
    std::size_t pos_ = 0;       // next unread byte of the window
    std::string carry_;         // a line that runs over a window's end
    bool carryOut_ = false;     // carry_ was handed out and is to be cleared
};

// Age of a logged time in whole days at `now` (the clock is read anew for
// every line), 0 = today.
int tvDenIndex(int32_t cas, int64_t now);  // day index
// Whether a day index lies within the last n days (in period); future days never do.
inline bool tvVObdobi(int day, int n) { return static_cast<unsigned>(day) <= static_cast<unsigned>(n); }

// The largest number of days a page or graph looks back (max days).
constexpr int MAX_DNU = 999;

// A form field as a count of days (read with a 255-byte limit, decimal,
// non-numeric text is 0): above MAX_DNU gives MAX_DNU, 0 or below gives
// `notPositive`. No request can make a page allocate more than that.
int tvCtiDny(const char* field, int notPositive);  // read days

// Clicks and displays per day index 0..n (vectors of n + 1 counters); a
// missing log ends the request with the error page.
void tvSpocitejDny(const std::string& path, int n, std::vector<uint32_t>& clicks,
                   std::vector<uint32_t>& displays);  // count days

// For the statistics pages (the route table has checked the login): the
// campaign name from kampanLog, sanitised as the log's file name is. A zone
// owner is let through only for a campaign of its own zone.
std::string tvStatKampan();  // statistics campaign

// A logged referer becomes a link only with an http:// or https:// address.
bool tvJeOdkaz(std::string_view referer);  // is a link

[[noreturn]] void tvLogChybi(const std::string& path);  // log missing: the error page
