// Statistics over a period: date ranges, the search for a window's first
// line in a hit log (the counts must equal those of a whole read whatever
// the log's order) and the CSV downloads.
#include <gdfontmb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "admin/stats/stats.h"
#include "tests/stats_fixtures.h"

namespace {

const int64_t JAN1 = 1767225600;  // 2026-01-01 00:00:00 UTC, a Thursday

// Marks the test failed if setRange rejects the dates. The 0 is the day count the period would
// keep if the range were rejected, as RangesOfDates checks with 7.
Obdobi range(const char* from, const char* to) {
    Obdobi p(0);
    EXPECT_TRUE(p.setRange(from, to)) << from << " " << to;
    return p;
}

// Per-day counts indexed by period row. The defaulted == compares whole vectors, so their sizes
// must match too.
struct Counts {
    std::vector<uint32_t> clicks, displays;
    bool operator==(const Counts&) const = default;
};

// What a read of every line counts.
Counts wholeRead(const std::string& content, const Obdobi& period) {
    // Rows run from 0, the last day, to days(), the first, so days() + 1 slots are needed. For
    // example, a three-day range has days() 2 and three slots. Each line is counted on its own, so
    // line order cannot change the result.
    Counts c{std::vector<uint32_t>(static_cast<std::size_t>(period.days()) + 1),
             std::vector<uint32_t>(static_cast<std::size_t>(period.days()) + 1)};
    std::size_t from = 0;
    while (from < content.size()) {
        std::size_t end = content.find('\n', from);
        // A last line without a newline is still counted.
        if (end == std::string::npos) end = content.size();
        LogPohled v;
        tvLogRozdel(std::string_view(content).substr(from, end - from), v, 2);
        // Times outside the period give row -1 and are skipped.
        const int d = period.row(v.Cas);
        if (d >= 0 && v.Typ == 'C') ++c.clicks[static_cast<std::size_t>(d)];
        if (d >= 0 && v.Typ == 'R') ++c.displays[static_cast<std::size_t>(d)];
        // Steps past the newline. After an unterminated last line, from passes the size and the
        // loop ends.
        from = end + 1;
    }
    return c;
}

Counts counted(const std::string& path, const Obdobi& period) {
    Counts c;
    // The program's own counting of the file. It fills both vectors, so their sizes are compared
    // too.
    tvSpocitejDny(path, period, c.clicks, c.displays);
    return c;
}

std::string lines(const std::vector<int64_t>& times) {
    std::string out;
    for (std::size_t i = 0; i < times.size(); ++i) out += hit(times[i], i % 40 == 0 ? 'C' : 'R');
    return out;
}

// Times over 200 days before Jan 1, in order.
std::vector<int64_t> orderedTimes(int count) {
    std::vector<int64_t> times;
    // With 20000 times, line i falls at JAN1 minus 200 days plus i × 864 seconds. The product is
    // taken in int64_t because i × 200 × DAY reaches about 3.5e11.
    for (int i = 0; i < count; ++i) times.push_back(JAN1 - 200 * DAY + int64_t{i} * 200 * DAY / count);
    return times;
}

}  // namespace

// --- Periods ---------------------------------------------------------------------

TEST(Obdobi, RangesOfDates) {
    struct Case { const char* from; const char* to; bool valid; const char* first = ""; const char* last = ""; int days = 0; };
    for (const Case& c : std::vector<Case>{
             {"2026-01-01", "2026-01-31", true, "2026-01-01", "2026-01-31", 30},
             {"2026-01-31", "2026-01-01", true, "2026-01-01", "2026-01-31", 30},  // either order
             {"2024-02-29", "2024-02-29", true, "2024-02-29", "2024-02-29", 0},
             {"2020-01-01", "2026-01-01", true, "2023-04-08", "2026-01-01", MAX_DNU},  // the latest 1000 days
             {"2026-02-30", "2026-03-01", false}, {"2026-13-01", "2026-12-01", false},
             {"26-01-01", "2026-01-01", false}, {"2026/01/01", "2026-01-02", false},
             {"2026-01-01x", "2026-01-02", false}, {"2026-01-01", "2026-1-2", false},
             {"1969-12-31", "2026-01-01", false}, {"", "2026-01-01", false}, {"2026-0a-01", "", false}}) {
        // A starting count of 7 lets the rejected cases check that setRange left the old days
        // untouched.
        Obdobi p(7);
        EXPECT_EQ(p.setRange(c.from, c.to), c.valid) << c.from;
        EXPECT_EQ(p.isRange(), c.valid) << c.from;
        if (!c.valid) {
            EXPECT_EQ(p.days(), 7) << c.from;
            continue;
        }
        EXPECT_EQ(p.from(), c.first);
        EXPECT_EQ(p.to(), c.last);
        EXPECT_EQ(p.days(), c.days) << c.from;
        // isoDate counts back from the end: isoDate(0) is the last date and isoDate(days()) the
        // first. For Jan 1–31, isoDate(30) is 2026-01-01.
        EXPECT_EQ(p.isoDate(p.days()), c.first);
        EXPECT_EQ(p.isoDate(0), c.last);
    }
    Obdobi today(0);
    // An empty end date means today, the single day of a plain Obdobi(0).
    ASSERT_TRUE(today.setRange("2026-01-01", ""));  // up to today
    EXPECT_EQ(today.to(), Obdobi(0).isoDate(0));
}

TEST(Obdobi, RowsAreLocalCalendarDays) {
    const Obdobi p = range("2026-01-01", "2026-01-03");
    struct Case { int64_t time; int row; };
    // Rows count down from the last day. For Jan 1–3, any second of Jan 1 is row 2 and Jan 3 is
    // row 0, while one second before JAN1 and the moment three days after it both give -1.
    for (const Case& c : std::vector<Case>{{JAN1 - 1, -1}, {JAN1, 2}, {JAN1 + DAY - 1, 2}, {JAN1 + DAY, 1},
                                           {JAN1 + 3 * DAY - 1, 0}, {JAN1 + 3 * DAY, -1}, {0, -1}})
        EXPECT_EQ(p.row(static_cast<int32_t>(c.time)), c.row) << c.time;
    EXPECT_EQ(p.firstSecond(), JAN1);
    // label(2) shows the first day's date and label(0) the last day's.
    EXPECT_EQ(p.label(2), tvDatum(static_cast<int32_t>(JAN1), false));
    EXPECT_EQ(p.label(0), tvDatum(static_cast<int32_t>(JAN1 + 2 * DAY), false));

    // A day that summer time shortens to 23 hours (Prague, 29 March 2026).
    setenv("TZ", "Europe/Prague", 1);
    // tzset makes the new TZ take effect for the library's local-time functions.
    tzset();
    const Obdobi spring = range("2026-03-29", "2026-03-29");
    const int64_t start = 1774738800;  // 2026-03-28 23:00 UTC, local midnight
    EXPECT_EQ(spring.firstSecond(), start);
    EXPECT_EQ(spring.row(static_cast<int32_t>(start + 23 * 3600 - 1)), 0);
    // The day's last second is still row 0 and the next second is outside, so rows follow local
    // midnights rather than 24-hour steps.
    EXPECT_EQ(spring.row(static_cast<int32_t>(start + 23 * 3600)), -1);
    // The fixtures rely on the UTC setting made when the process starts, so it is restored here.
    setenv("TZ", "UTC", 1);
    tzset();
}

// --- The window's first line ----------------------------------------------------

TEST(LogReader, StartsAtAnyLine) {
    Instance in(false);
    std::vector<std::string> expected;
    // Line lengths are i × 53 mod 3000, up to 2999 bytes, with only the first line empty. The
    // letter changes from line to line, so a line joined to its neighbour would show.
    for (int i = 0; i < 400; ++i) expected.push_back(std::string(static_cast<std::size_t>(i * 53 % 3000), 'a' + i % 26));
    std::string content;
    std::vector<uint64_t> starts;
    for (const std::string& l : expected) {
        // The byte offset where each line starts: the positions handed to startAt.
        starts.push_back(content.size());
        content += l + "\n";
    }
    in.writeFile(in.dataFile("x.hit"), content);
    // Every 7th line is tried as a start. Reading must give exactly that line and every line after
    // it.
    for (std::size_t i = 0; i < expected.size(); i += 7) {
        LogReader r(in.dataFile("x.hit").string(), 4096);
        r.startAt(starts[i]);
        std::vector<std::string> got;
        std::string_view line;
        while (r.next(line)) got.emplace_back(line);
        EXPECT_EQ(got, std::vector<std::string>(expected.begin() + static_cast<long>(i), expected.end())) << i;
    }
    LogReader end(in.dataFile("x.hit").string(), 4096);
    // Starting at the file's size gives no line at all.
    end.startAt(content.size());
    std::string_view line;
    EXPECT_FALSE(end.next(line));
}

TEST(LogZacatek, CountsEqualAWholeReadInAnyOrder) {
    Instance in(false);
    std::mt19937 random(15);
    const std::vector<int64_t> ordered = orderedTimes(20000);

    std::vector<int64_t> jittered = ordered;  // writers a few seconds apart, some a few minutes
    // Each time moves by -30 to +30 seconds, and about one in 50 also by +600, so neighbours are
    // out of order by seconds or by minutes.
    for (int64_t& t : jittered) t += static_cast<int64_t>(random() % 61) - 30 + (random() % 50 == 0 ? 600 : 0);
    std::vector<int64_t> shuffled = ordered;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::vector<int64_t> joined(ordered.begin() + 10000, ordered.end());  // an older log appended to a newer
    // The newer half comes first, then the older half.
    joined.insert(joined.end(), ordered.begin(), ordered.begin() + 10000);
    std::vector<int64_t> smallBlock = ordered;  // a run of recent lines early in the file
    std::copy(ordered.end() - 300, ordered.end(), smallBlock.begin() + 100);
    std::string withBadLines;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        withBadLines += hit(ordered[i], 'R');
        // After every 97th line comes a group with no readable time: junk, an empty line, a typed
        // line with no time and a 5000-byte line.
        if (i % 97 == 0) withBadLines += "garbage\n\n\tC\tno time\n" + std::string(5000, 'x') + "\n";
    }

    // searched says whether tvLogZacatek must find a start past the file's middle (true) or return
    // 0, meaning the whole file (false).
    struct Case { const char* name; std::string content; bool searched; };
    const std::vector<Case> cases = {
        {"ordered", lines(ordered), true},
        {"a few seconds out of order", lines(jittered), true},
        {"without times among them", withBadLines, true},
        {"shuffled", lines(shuffled), false},
        {"an older log appended", lines(joined), false},
        {"recent lines early", lines(smallBlock), false},
        {"empty", "", false},
        {"one line", hit(JAN1 - 5 * DAY, 'C'), false},
        {"one old line", hit(JAN1 - 100 * DAY, 'C'), true},
        {"no times at all", "garbage\nmore\n\n", false},
        {"no newline at the end", lines(ordered) + std::to_string(JAN1 - DAY) + "\tC", true},
    };
    // Each content is counted over a window inside the lines, one before them, one after them and
    // a single day. Every count must equal wholeRead, whatever the search decides.
    const std::vector<Obdobi> periods = {range("2025-12-02", "2025-12-31"), range("2025-09-01", "2025-09-30"),
                                         range("2025-01-01", "2025-03-01"),  // before all lines
                                         range("2026-02-01", "2026-02-10"),  // after all lines
                                         range("2025-12-31", "2025-12-31")};
    for (const Case& c : cases) {
        in.writeFile(in.dataFile("c.hit"), c.content);
        const std::string path = in.dataFile("c.hit").string();
        for (const Obdobi& p : periods) {
            EXPECT_EQ(counted(path, p), wholeRead(c.content, p)) << c.name << " " << p.from();
        }
        // The last 30 days of the log: a search skips its older part.
        const uint64_t start = tvLogZacatek(path, JAN1 - 30 * DAY);
        // For the ordered cases the window holds about the last 15% of the lines, so the offset
        // lies past half the file. With one old line, the only line is before the window.
        if (c.searched) EXPECT_GT(start, c.content.size() / 2) << c.name;
        else EXPECT_EQ(start, 0u) << c.name;
    }
}

// --- Pages ---------------------------------------------------------------------------

namespace {

// The date of a time, YYYY-MM-DD, under TZ=UTC as the program runs.
std::string isoDay(int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    // gmtime_r gives the UTC date whatever the process TZ is.
    gmtime_r(&tt, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

struct Ranges : Stats {
    // NOW rounded down to a multiple of DAY, which is today's 00:00 UTC.
    const int64_t midnight = NOW - NOW % DAY;  // today, UTC
    CgiResult daily(const Fields& extra) {
        Fields fields = {{"kampanLog", "spring"}, {"KolikDnuZpet", "30"}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        return in.asAdmin("tvLogNaDen", fields);
    }
};

}  // namespace

TEST_F(Ranges, DailyTableOfADateRange) {
    // The first day gets four displays at its first second and a click at its last. The lines
    // three days back and tomorrow lie outside the range.
    log(hit(midnight - 3 * DAY + 5, 'C') +                                      // before the range
        repeat(hit(midnight - 2 * DAY, 'R'), 4) + hit(midnight - DAY - 1, 'C') +  // the first day, both ends
        repeat(hit(midnight + 1, 'R'), 200) + repeat(hit(midnight + 2, 'C'), 3) + // today
        hit(midnight + DAY, 'C'));                                              // tomorrow
    const std::string from = isoDay(midnight - 2 * DAY), to = isoDay(midnight);
    // The dates in order, reversed, and with an empty end date (meaning today) must all give the
    // same table.
    for (const Fields& dates : {Fields{{"od", from}, {"do", to}}, Fields{{"od", to}, {"do", from}},
                                Fields{{"od", from}, {"do", ""}}}) {
        CgiResult r = daily(dates);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.has("<h2>spring [" + from + " - " + to + "]</h2>\n"));
        std::vector<DayRow> rows = dayRows(r.out);
        // Three rows, oldest first. The middle day has no lines and shows 0/0.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].date, tvDatum(static_cast<int32_t>(midnight - 2 * DAY), false));
        EXPECT_EQ(rows[0].displays + "/" + rows[0].clicks, "4/1");
        EXPECT_EQ(rows[1].displays + "/" + rows[1].clicks, "0/0");
        EXPECT_EQ(rows[2].date, tvDatum(static_cast<int32_t>(midnight), false));
        // 3 clicks over 200 displays is 1.50%.
        EXPECT_EQ(rows[2].displays + "/" + rows[2].clicks + "/" + rows[2].ratio, "200/3/1.50");
        // tvgr_d=2 is days() of the three-day range. The token's value is not checked.
        EXPECT_TRUE(r.has("<img src=\"/cgi-bin/tervio?tvgr_k=spring&tvgr_d=2&tvgr_od=" + from + "&tvgr_do=" + to +
                          "&tvgr_t="));
        // The range form shows the dates, the CSV button carries them.
        EXPECT_TRUE(r.has("<input type=\"date\" name=\"od\" value=\"" + from + "\">"));
        EXPECT_TRUE(r.has("<input type=\"date\" name=\"do\" value=\"" + to + "\">"));
        EXPECT_TRUE(r.has("<input type=\"Submit\" value=\"Download CSV\">\n<input type=\"Hidden\" name=\"tvHideForm\" "
                          "value=\"tvLogNaDen\">\n"));
        EXPECT_TRUE(r.has("name=\"format\" value=\"csv\">\n<input type=\"Hidden\" name=\"od\" value=\"" + from +
                          "\">\n<input type=\"Hidden\" name=\"do\" value=\"" + to + "\">\n</form>"));
    }
    // Dates that are no dates leave the days field in charge.
    CgiResult r = daily({{"od", "2026-02-30"}, {"do", to}});
    EXPECT_TRUE(r.has("<h2>spring [30]</h2>"));
    // An impossible date falls back to KolikDnuZpet: 30 days give 31 rows.
    EXPECT_EQ(dayRows(r.out).size(), 31u);
    EXPECT_TRUE(r.has("name=\"KolikDnuZpet\" value=\"30\">\n</form>"));
}

TEST_F(Ranges, DailyCsv) {
    log(repeat(hit(midnight + 1, 'R'), 200) + repeat(hit(midnight + 2, 'C'), 3) + hit(midnight - DAY + 7, 'R'));
    const std::string from = isoDay(midnight - 2 * DAY), to = isoDay(midnight);
    CgiResult r = daily({{"od", from}, {"do", to}, {"format", "csv"}});
    ASSERT_EQ(r.status, 0) << r.err;
    // A day without displays leaves the ratio cell empty. Rows end in CRLF after a fixed header.
    EXPECT_EQ(r.out, "Content-type: text/csv; charset=utf-8\nContent-Disposition: attachment; filename=\"spring-daily.csv\"\n"
                     "Cache-Control: no-cache, must-revalidate\nPragma: no-cache\n\n"
                     "Date,Displayed,Clicked,Ratio %\r\n" +
                         from + ",0,0,\r\n" + isoDay(midnight - DAY) + ",1,0,\r\n" + to + ",200,3,1.50\r\n");
    r = in.asAdmin("tvLogNaDen", {{"kampanLog", "spring"}, {"KolikDnuZpet", "4"}, {"format", "csv"}});  // the last N days: N + 1 rows
    // Four days back gives 5 day rows plus the header, so 6 line ends.
    EXPECT_EQ(occurrences(r.body(), "\r\n"), 6u);
    EXPECT_FALSE(r.has("<"));
}

TEST_F(Ranges, ListingCsvIsQuotedUtf8WithoutFormulas) {
    // Fields that start with =, @, + or - get a leading apostrophe. A field holding a comma or
    // quote is quoted, with its quotes doubled. The non-ASCII page bytes come out converted to
    // UTF-8 as shown.
    log("1000000000\tC\t10.0.0.1\t-\t0\tpage1\t0.010000 s\tref1\n" +
        hit(1000000000, 'R', "=cmd|'/C calc'!A0", "http://a.example/?x=1,y=\"2\"", "@evil") +
        hit(1000000000, 'C', std::string("\x9Elu\x9Dou\xE8k\xFD\x81"), "-2+3", "+1") + "junk, line\n");
    CgiResult r = in.asAdmin("tvHolyLog", {{"kampanLog", "spring"}, {"format", "csv"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("Content-type: text/csv; charset=utf-8\nContent-Disposition: attachment; filename=\"spring-log.csv\"\n"));
    EXPECT_EQ(r.body(),
              "Time,Type,Address,Number,Page,Duration,Banner,Referer\r\n"
              "2001-09-09 01:46:40,C,10.0.0.1,0,page1,0.010000 s,'-,ref1\r\n"
              "2001-09-09 01:46:40,R,'@evil,0,'=cmd|'/C calc'!A0,0.010000 s,'-,\"http://a.example/?x=1,y=\"\"2\"\"\"\r\n"
              "2001-09-09 01:46:40,C,'+1,0,\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\xEF\xBF\xBD,0.010000 s,'-,'-2+3\r\n"
              ",,,0,,,,\r\n");  // the junk line: no time, no type
}

TEST(CsvPole, QuotesAndGuards) {
    struct Case { std::string text, field; };
    for (const Case& c : std::vector<Case>{{"", ""}, {"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                           {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""}, {"=1+1", "'=1+1"},
                                           {"+1", "'+1"}, {"-1", "'-1"}, {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},
                                           {"=a,b", "\"'=a,b\""}, {"a=b", "a=b"}, {"\xC8" "esk\xE1", "\xC4\x8C" "esk\xC3\xA1"}}) {
        // Quoting applies for a comma, quote, CR or LF. An apostrophe is added for a leading =, +,
        // -, @ or tab, and both are applied when both rules match. An = inside the text is left
        // alone, and single-byte text is converted to UTF-8.
        EXPECT_EQ(tvCsvPole(c.text), c.field) << c.text;
    }
}

TEST_F(Ranges, CsvOfAMissingLogIsTheErrorPageAndZonesStayApart) {
    const std::string records = in.readFile(in.dataFile("kampane.dat"));
    for (const char* form : {"tvLogNaDen", "tvHolyLog"}) {
        CgiResult r = in.asAdmin(form, {{"kampanLog", "autumn"}, {"format", "csv"}});
        // A missing log gives the HTML error page with status 1 instead of an empty CSV.
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_EQ(r.out.rfind("Content-type: text/html\n", 0), 0u) << form;
        EXPECT_FALSE(r.has("text/csv")) << form;
        EXPECT_TRUE(r.has("Error: Unsuccessful attempt to open the file:./data/autumn.hit")) << form;

        log(hit(NOW, 'C', "southpage"), "autumn");
        // The owner of zone north asks for autumn, a campaign of zone south, and gets neither CSV
        // nor any of its lines.
        CgiResult refused = in.admin({{"kampanLog", "autumn"}, {"format", "csv"}, {"tvHideForm", form},
                                      {"tvHideUser", "north"}, {"tvHidePass", in.token("north", "pw")}});
        EXPECT_EQ(refused.status, 1) << form;
        EXPECT_FALSE(refused.has("text/csv") || refused.has("southpage")) << form;
        // Removing the log lets the second form meet a missing log again.
        std::remove(in.dataFile("autumn.hit").c_str());
    }
    // Neither the error nor the refusal writes to the campaign records.
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), records);
    EXPECT_FALSE(in.exists(in.dataFile("autumn.hit")));
}

TEST_F(Ranges, ListingPageHasTheCsvButton) {
    log(hit(NOW, 'C'));
    CgiResult r = in.asAdmin("tvHolyLog", {{"kampanLog", "spring"}});
    // The listing's CSV button posts the same form with format=csv.
    EXPECT_TRUE(r.has("<input type=\"Submit\" value=\"Download CSV\">\n<input type=\"Hidden\" name=\"tvHideForm\" "
                      "value=\"tvHolyLog\">\n"));
    EXPECT_TRUE(r.has("<input type=\"Hidden\" name=\"kampanLog\" value=\"spring\">\n<input type=\"Hidden\" "
                      "name=\"format\" value=\"csv\">\n</form>"));
}

TEST_F(Ranges, GraphOfADateRange) {
    log(repeat(hit(midnight + 1, 'R'), 4) + hit(midnight + 1, 'C') + repeat(hit(midnight - 5 * DAY, 'R'), 2) +
        hit(midnight - 5 * DAY, 'C'));  // outside: it would have the larger ratio
    const std::string from = isoDay(midnight - 2 * DAY), to = isoDay(midnight);
    ImagePtr im = decode(graph("tvgr_k=spring&tvgr_d=2&tvgr_od=" + from + "&tvgr_do=" + to));
    ASSERT_TRUE(im);
    // Three days, bars 133 wide: today's at 327-460.
    EXPECT_EQ(greenColumns(im.get()), range(327, 459));
    // The title must be drawn exactly as given, at (60, 5) in the medium bold font, with the range
    // and the maximum.
    EXPECT_TRUE(drawn(im.get(), gdFontGetMediumBold(), 60, 5,
                      "Ratio (%)  \"spring\" " + from + ".." + to + "   Maximum:  25.00%"));
}

TEST_F(Ranges, RefererTablesOfAnyOrder) {
    std::string old;
    // 3000 clicks 100 days back, each a second apart.
    for (int i = 0; i < 3000; ++i) old += hit(NOW - 100 * DAY + i, 'C', "oldpage", "http://old.example/");
    const std::string recent = repeat(hit(NOW - DAY, 'C', "newpage", "http://new.example/"), 50);
    // In order: the old part is skipped and shows nowhere.
    log(old + recent);
    // The old lines are more than 30 days back, so neither their referer nor their page may show.
    CgiResult r = page("tvLogReferer", "30");
    EXPECT_TRUE(r.has(">http://new.example/</a></td>\n<td>50</td>"));
    EXPECT_FALSE(r.has("old.example") || r.has("oldpage"));
    // A recent line before the old ones still counts.
    log(hit(NOW - DAY, 'C', "needle", "http://needle.example/") + old + recent);
    r = page("tvLogReferer", "30");
    EXPECT_TRUE(r.has(">http://needle.example/</a></td>\n<td>1</td>"));
    EXPECT_TRUE(r.has(">needle</a>"));
    EXPECT_TRUE(r.has(">http://new.example/</a></td>\n<td>50</td>"));
}
