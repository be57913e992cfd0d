// The hit log: one text file per campaign in the data directory (hitLogPath
// in services.h: the campaign name made safe, then ".hit"), one line per
// display or click, appended whole and never rewritten. tvbanner writes a
// display line (type 'R') for every banner it shows, tvklik a click line
// (type 'C') for every click it forwards; the statistics pages read them.
//
// A line is eight fields in this order, a TAB after each but the last, and
// a line end:
//
//   #  field     written as                     kept by the reader (bytes)
//   0  time      seconds since 1970 UTC, %lu    int32
//   1  type      'R' display, 'C' click         char
//   2  address   visitor's address              HIT_ADDRESS_WIDTH
//   3  banner    image shown; "-" for a click   HIT_BANNER_WIDTH
//   4  number    cookie value; 0 for a click    int32
//   5  page      page id of the request         HIT_PAGE_WIDTH
//   6  duration  processing time, "%f s"        HIT_DURATION_WIDTH
//   7  referer   referring page                 HIT_REFERER_WIDTH
//
// Text fields are written through logField (no TAB, CR or LF inside), so a
// value can never start a field or a line of its own.
#pragma once

#include "common/status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Field positions within a line; HIT_FIELDS is their count.
enum HitField : int {
    HIT_TIME, HIT_TYPE, HIT_ADDRESS, HIT_BANNER, HIT_NUMBER, HIT_PAGE, HIT_DURATION, HIT_REFERER,
    HIT_FIELDS
};

constexpr char HIT_DISPLAY = 'R';
constexpr char HIT_CLICK = 'C';

// Widths of the text fields as the reader keeps them (text plus its NUL).
constexpr std::size_t HIT_ADDRESS_WIDTH = 20;
constexpr std::size_t HIT_BANNER_WIDTH = 1025;
constexpr std::size_t HIT_PAGE_WIDTH = 21;
constexpr std::size_t HIT_DURATION_WIDTH = 30;
constexpr std::size_t HIT_REFERER_WIDTH = 1025;

// One line of the log (log entry). Text fields keep at most their width less one byte.
struct LogZaznam {
    int32_t Cas;                           // time: seconds since 1970 UTC
    char Typ;                              // type: HIT_CLICK, HIT_DISPLAY, ' ' when missing
    char Adresa[HIT_ADDRESS_WIDTH];        // visitor's address
    char Banner[HIT_BANNER_WIDTH];
    int32_t Cislo;                         // number
    char Stranka[HIT_PAGE_WIDTH];          // page
    char Doba[HIT_DURATION_WIDTH];         // duration as written ("0.015000 s")
    char Referer[HIT_REFERER_WIDTH];
};
static_assert(sizeof LogZaznam::Adresa == HIT_ADDRESS_WIDTH && sizeof LogZaznam::Referer == HIT_REFERER_WIDTH,
              "an entry keeps the widths of the format");

// A line split as tvLogRadek splits it (log view), without copying: every
// text is cut to its field's width less one and at a NUL byte, as the entry
// holds it.
struct LogPohled {
    int32_t Cas;
    char Typ;
    std::string_view Adresa, Banner;
    int32_t Cislo;
    std::string_view Stranka, Doba, Referer;
};

// The one writer's line: the eight fields in order, texts through logField.
std::string hitLogLine(int64_t time, char type, const char* address, const char* banner, int number,
                       const char* page, float seconds, const char* referer);

// Appends hitLogLine at the present time to the campaign's log, whole or not at
// all (common/log_append.h: with a LineJournal open it can still be taken
// back). On failure the Status is "Not open file" with the path, the log
// left as it was.
Status writeLogFile(const char* address, const char* banner, const char* campaign,
                  int number, const char* page, float seconds, char type,
                  const char* referer);

// The one splitter (log split): a line at tabs (a run of tabs is one
// separator, leading tabs are skipped) into the fields in order; missing
// pieces keep their defaults and pieces after the last field are ignored.
// Only the first `fields` pieces are taken, so a caller that needs time and
// type only reads no further.
void tvLogRozdel(std::string_view line, LogPohled& view, int fields = HIT_FIELDS);
// The same into an entry (copied texts): log line.
void tvLogRadek(std::string_view line, LogZaznam& entry, int fields = HIT_FIELDS);
