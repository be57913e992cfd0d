// The days a statistics page counts: the last N days, or a range of dates.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/services.h"

namespace {


using std::chrono::sys_days;
using std::chrono::year_month_day;

// "YYYY-MM-DD", nothing more, a real date.
bool parseDate(std::string_view text, year_month_day& date) {
    // The text must be exactly ten characters with dashes at 4 and 7, and every other character
    // must be a digit, so a sign or a space fails.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int parts[3] = {0, 0, 0};
    const std::size_t from[3] = {0, 5, 8}, length[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i)
        for (std::size_t j = from[i]; j < from[i] + length[i]; ++j) {
            if (text[j] < '0' || text[j] > '9') return false;
            parts[i] = parts[i] * 10 + (text[j] - '0');
        }
    // Any month or day number is accepted here; date.ok() then turns away a month 13 or a day the
    // month lacks.
    date = year_month_day{std::chrono::year{parts[0]}, std::chrono::month{static_cast<unsigned>(parts[1])},
                          std::chrono::day{static_cast<unsigned>(parts[2])}};
    // A time_t of 32 bits' worth is all a log line holds.
    return date.ok() && parts[0] >= 1970 && parts[0] <= 2037;
}

std::string isoText(year_month_day date) {
    char text[16];
    // A year in range gives ten characters, well inside the 16-byte buffer.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Local midnight at the start of a date.
int64_t localMidnight(year_month_day date) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    // -1 lets mktime decide whether daylight saving applies, so the result is that day's local
    // midnight on either side of a change.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

year_month_day localDate(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return year_month_day{std::chrono::year{tm.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

}  // namespace

bool Obdobi::setRange(std::string_view fromText, std::string_view toText) {
    year_month_day from, to;
    if (!parseDate(fromText, from)) return false;
    if (toText.empty()) to = localDate(std::time(nullptr));
    else if (!parseDate(toText, to)) return false;
    // Swapping makes the order of the two fields not matter.
    if (sys_days(from) > sys_days(to)) std::swap(from, to);
    // A span longer than MAX_DNU days is cut from the front: the later date stays and n_ becomes
    // MAX_DNU, so there are MAX_DNU + 1 rows.
    if ((sys_days(to) - sys_days(from)).count() > MAX_DNU) from = year_month_day(sys_days(to) - std::chrono::days(MAX_DNU));
    n_ = static_cast<int>((sys_days(to) - sys_days(from)).count());
    starts_.clear();
    // There are n_ + 2 midnights, one per day plus the day after, so the last day has an end; each
    // comes from mktime rather than from adding 86400, so a 23- or 25-hour day keeps its true
    // bounds.
    for (int k = 0; k <= n_ + 1; ++k) starts_.push_back(localMidnight(year_month_day(sys_days(from) + std::chrono::days(k))));
    fromText_ = isoText(from);
    toText_ = isoText(to);
    return true;
}

int Obdobi::rangeRow(int32_t cas) const {
    // upper_bound finds the first midnight after the time. With n_ = 2 and a time between
    // starts_[1] and starts_[2], k = 1 and the row is 1; a time before starts_[0] or from
    // starts_[3] on gives -1.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), int64_t{cas});
    const auto k = after - starts_.begin() - 1;  // the day that began last before it
    return k < 0 || k > n_ ? -1 : n_ - static_cast<int>(k);
}

int64_t Obdobi::firstSecond() const {
    // Day index n ends half a day past n days back (tvDenIndex rounds).
    return isRange() ? starts_.front() : static_cast<int64_t>(std::time(nullptr)) - int64_t{n_} * 86400 - 43199;
}

int64_t Obdobi::rowTime(int row) const {
    // A range row r is the midnight of day n_ - r, so row 0 is the later date; otherwise row r is
    // now less r days.
    return isRange() ? starts_[static_cast<std::size_t>(n_ - row)]
                     : static_cast<int64_t>(std::time(nullptr)) - int64_t{row} * 86400;
}

std::string Obdobi::label(int row) const { return tvDatum(static_cast<int32_t>(rowTime(row)), false); }

std::string Obdobi::isoDate(int row) const { return isoText(localDate(rowTime(row))); }

Obdobi tvCtiObdobi(const char* daysField, int notPositive, const char* fromField, const char* toField) {
    Obdobi period(tvCtiDny(daysField, notPositive));
    char from[32], to[32];
    cgiFormString(fromField, from, sizeof from);
    cgiFormString(toField, to, sizeof to);
    // A range replaces the days only when the from field is filled and both fields parse;
    // otherwise the last-n-days period stands.
    if (from[0]) period.setRange(from, to);
    return period;
}
