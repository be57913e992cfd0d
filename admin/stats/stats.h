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
    // Reading begins at this file offset (the start of a line) instead of
    // the file's start; to be called before the first line is read.
    void startAt(uint64_t offset);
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
    std::size_t skip_ = 0;      // bytes of the first window before the start offset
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

// The days a page counts: the last n days by day index (0 = today), or
// the calendar days (local time) from one date to another. Either way a
// row is a day number 0..n, 0 the newest, so the table and graph read the
// same; range pages show n + 1 rows as well.
class Obdobi {  // period
public:
    // The last n days.
    explicit Obdobi(int n) : n_(n) {}
    // The dates as "YYYY-MM-DD" (the order does not matter); an empty
    // `to` is today. False, the period unchanged, unless both are dates.
    // At most MAX_DNU + 1 days are kept, counted back from the later date.
    bool setRange(std::string_view from, std::string_view to);

    int days() const { return n_; }  // rows less one
    bool isRange() const { return !starts_.empty(); }
    const std::string& from() const { return fromText_; }  // the range's dates as given back
    const std::string& to() const { return toText_; }
    // The row of a logged time, -1 when it lies outside. For the last n
    // days the clock is read anew for every line.
    int row(int32_t cas) const {
        if (!isRange()) {  // inline: this runs for every line of a log
            const int d = tvDenIndex(cas, std::time(nullptr));
            return tvVObdobi(d, n_) ? d : -1;
        }
        return rangeRow(cas);
    }
    // The first second any row holds (lines before it count nowhere),
    // at the time of the call.
    int64_t firstSecond() const;
    // The date a row shows, as tvDatum writes it.
    std::string label(int row) const;
    // The date of a row as YYYY-MM-DD.
    std::string isoDate(int row) const;

private:
    int rangeRow(int32_t cas) const;
    int64_t rowTime(int row) const;
    int n_;
    std::vector<int64_t> starts_;  // a range: local midnights of its days and of the day after
    std::string fromText_, toText_;
};

// The period of a page: the days field (as tvCtiDny reads it, with
// `notPositive`) or, when both date fields hold dates, that range.
Obdobi tvCtiObdobi(const char* daysField, int notPositive, const char* fromField, const char* toField);  // read period

// Where reading a hit log for lines from `first` on may begin: found by a
// search on the time field, since the writers append in time order (a
// margin allows lines a little out of order). A log found out of order
// gives 0, a read of the whole file.
uint64_t tvLogZacatek(const std::string& path, int64_t first);  // log start
// Lines this many seconds out of order are still read as in order.
constexpr int64_t LOG_ROZPTYL = 3600;  // log spread

// A form field as a count of days (read with a 255-byte limit, decimal,
// non-numeric text is 0): above MAX_DNU gives MAX_DNU, 0 or below gives
// `notPositive`. No request can make a page allocate more than that.
int tvCtiDny(const char* field, int notPositive);  // read days

// Clicks and displays per row 0..n of the period (vectors of n + 1
// counters); a missing log ends the request with the error page.
void tvSpocitejDny(const std::string& path, const Obdobi& period, std::vector<uint32_t>& clicks,
                   std::vector<uint32_t>& displays);  // count days

// CSV download (RFC 4180, UTF-8): the answer's header with the file name,
// and one field of a row. Texts are windows-1250 and come out as UTF-8; a
// text that a spreadsheet would read as a formula gets a leading quote.
void tvCsvHlavicka(const std::string& fileName);  // CSV header
std::string tvCsvPole(std::string_view text);     // CSV field
// Whether the form asks for CSV (field format=csv).
bool tvChceCsv();  // wants CSV

// The daily statistics' form for a range of dates, filled with the dates
// the page shows.
void formRozsahDnu(const char* name, const Obdobi& period);  // range form
// The CSV button of a page: its form again with format=csv and, for the
// daily statistics, the period shown.
void tlacitkoCsv(const char* form, const char* name, const Obdobi* period);  // CSV button

// For the statistics pages (the route table has checked the login): the
// campaign name from kampanLog, sanitised as the log's file name is. A zone
// owner is let through only for a campaign of its own zone.
std::string tvStatKampan();  // statistics campaign

// A logged referer becomes a link only with an http:// or https:// address.
bool tvJeOdkaz(std::string_view referer);  // is a link

[[noreturn]] void tvLogChybi(const std::string& path);  // log missing: the error page

// A visitor's address with its host part zeroed: IPv4 to its /24, IPv6 to
// its /48; "-" for what is not an address (visitor_address.cpp).
std::string shortenedAddress(std::string_view address);
// The address as the logged-in user may see it: whole for the
// administrator, shortened for a zone owner.
std::string shownAddress(std::string_view address);
