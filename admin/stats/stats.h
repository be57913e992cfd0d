// Hit-log statistics: the parsed log line, the line reader, the day index
// and what the statistics pages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/stdio_file.h"

// One hit-log line. Text fields keep at most their width less one byte.
struct LogZaznam {
    int32_t Cas;          // seconds since 1970 UTC
    char Typ;             // 'C' click, 'R' display, ' ' when missing
    char Adresa[20];
    char Banner[1025];
    int32_t Cislo;
    char Stranka[21];
    char Doba[30];        // processing time as written ("0.015000 s")
    char Referer[1025];
};

// A line split as tvLogRadek splits it, without copying: every text is cut
// to its field's width less one and at a NUL byte, as the entry holds it.
struct LogPohled {
    int32_t Cas;
    char Typ;
    std::string_view Adresa, Banner;
    int32_t Cislo;
    std::string_view Stranka, Doba, Referer;
};

// Splits a line at tabs (a run of tabs is one separator, leading tabs are
// skipped) into the fields in order; missing pieces keep their defaults and
// pieces after the eighth are ignored. Only the first `fields` pieces are
// taken, so a caller that needs time and type only reads no further.
void tvLogRozdel(std::string_view line, LogPohled& view, int fields = 8);
// The same into an entry (copied texts).
void tvLogRadek(std::string_view line, LogZaznam& entry, int fields = 8);

// Reads a file in large blocks and hands out whole lines, of any length,
// without their "\n". A last line without "\n" is still a line.
class LogReader {
public:
    explicit LogReader(const std::string& path);
    bool opened() const { return static_cast<bool>(file_); }
    bool next(std::string_view& line);
private:
    FilePtr file_;
    std::vector<char> buf_;
    std::size_t pos_ = 0;      // start of the unread part
    std::size_t len_ = 0;      // bytes held in buf_
    std::size_t scanned_ = 0;  // bytes after pos_ known to hold no "\n"
    bool eof_ = false;
};

// Age of a logged time in whole days at `now` (the clock is read anew for
// every line), 0 = today.
int tvDenIndex(int32_t cas, int64_t now);
// Whether a day index lies within the last n days; future days never do.
inline bool tvVObdobi(int day, int n) { return static_cast<unsigned>(day) <= static_cast<unsigned>(n); }

// The largest number of days a page or graph looks back.
constexpr int MAX_DNU = 999;

// A form field as a count of days (read with a 255-byte limit, decimal,
// non-numeric text is 0): above MAX_DNU gives MAX_DNU, 0 or below gives
// `notPositive`. No request can make a page allocate more than that.
int tvCtiDny(const char* field, int notPositive);

// Clicks and displays per day index 0..n (vectors of n + 1 counters); a
// missing log ends the request with the error page.
void tvSpocitejDny(const std::string& path, int n, std::vector<uint32_t>& clicks,
                   std::vector<uint32_t>& displays);

// For the statistics pages: checks the login and returns the campaign name
// from kampanLog, sanitised as the log's file name is. A zone owner is let
// through only for a campaign of its own zone.
std::string tvStatKampan();

// A logged referer becomes a link only with an http:// or https:// address.
bool tvJeOdkaz(std::string_view referer);

[[noreturn]] void tvLogChybi(const std::string& path);
