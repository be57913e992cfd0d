// Statistics: the hit-log parser and reader, the daily table, the log
// listing, the referer and page tables and the click-ratio graph.
#include <gd.h>
#include <gdfontmb.h>
#include <gdfontt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "admin/stats/stats.h"
#include "tests/events.h"
#include "tests/stats_fixtures.h"


// --- Parsing one line ------------------------------------------------------

// The writer and the splitter share one field order: what one writes, the
// other gives back, field by field (texts through logField).
TEST(HitLogLine, TheSplitterReadsBackWhatTheWriterWrote) {
    const std::string line = hitLogLine(1000000000, HIT_DISPLAY, "10.0.0.1", "http://b/x.gif", 42, "home",
                                        0.25f, "http://r/\tnext");
    EXPECT_EQ(line, "1000000000\tR\t10.0.0.1\thttp://b/x.gif\t42\thome\t0.250000 s\thttp://r/ next\n");
    LogZaznam z;
    // The trailing newline the writer adds is dropped by the splitter; Doba keeps the " s" suffix
    // because it is stored as text, not reparsed as a number.
    tvLogRadek(line, z);
    EXPECT_EQ(z.Cas, 1000000000);
    EXPECT_EQ(z.Typ, HIT_DISPLAY);
    EXPECT_STREQ(z.Adresa, "10.0.0.1");
    EXPECT_STREQ(z.Banner, "http://b/x.gif");
    EXPECT_EQ(z.Cislo, 42);
    EXPECT_STREQ(z.Stranka, "home");
    EXPECT_STREQ(z.Doba, "0.250000 s");
    EXPECT_STREQ(z.Referer, "http://r/ next");
}

// The numbers as the C library's "%lu", "%d" and "%f" write them, and the
// texts without a TAB, CR or LF, whatever the values.
TEST(HitLogLine, NumbersAndTextsAsEverWritten) {
    // The time is 64-bit so cases beyond 32 bits, such as 4102444800, reach the writer's "%lu"
    // unchanged.
    struct Case {
        int64_t time;
        int number;
        float seconds;
        const char* page;
    };
    // The cases cover zero, both int limits, sub-microsecond seconds that "%f" rounds at six
    // decimals, a huge float, and pages made only of CR, LF or TAB characters.
    for (const Case& c : {Case{0, 0, 0.0f, ""}, Case{1797145656, -7, 0.0000004f, "a\rb\nc"},
                          Case{4102444800, 2147483647, 1.5f, "x"}, Case{1, -2147483647 - 1, 123.456789f, "p"},
                          Case{99, 5, 1e7f, "\t"}, Case{3, 1, 0.0000005f, "q"}}) {
        char expected[256];
        // The expected line is built with the same C formats and the same logField, so rounding
        // edge cases need no hand-worked digits; the casts match what "%lu" and "%f" take.
        std::snprintf(expected, sizeof expected, "%lu\tC\t-\t-\t%d\t%s\t%f s\t-\n", static_cast<unsigned long>(c.time),
                      c.number, logField(c.page).c_str(), static_cast<double>(c.seconds));
        EXPECT_EQ(hitLogLine(c.time, HIT_CLICK, "-", "-", c.number, c.page, c.seconds, "-"), expected) << c.seconds;
    }
}

// Field order on a line is time, type, address, banner, number, page, duration and referer,
// separated by single TABs.
TEST(LogRadek, SplitsTheEightFields) {
    LogZaznam z;
    tvLogRadek("1000000000\tC\t10.0.0.1\t-\t0\tpage1\t0.010000 s\tref1\n", z);
    EXPECT_EQ(z.Cas, 1000000000);
    EXPECT_EQ(z.Typ, 'C');
    EXPECT_STREQ(z.Adresa, "10.0.0.1");
    EXPECT_STREQ(z.Banner, "-");
    EXPECT_EQ(z.Cislo, 0);
    EXPECT_STREQ(z.Stranka, "page1");
    EXPECT_STREQ(z.Doba, "0.010000 s");
    EXPECT_STREQ(z.Referer, "ref1");
}

// Empty pieces are skipped rather than kept, so each later value moves one field to the left: the
// empty page slot lets Stranka take "0.010000 s" and Doba take "ref1", and Referer, with nothing
// left, stays empty.
TEST(LogRadek, EmptyFieldShiftsTheRestLeft) {
    LogZaznam z;
    tvLogRadek("\t1000000000\tC\t10.0.0.1\t-\t-7\t\t0.010000 s\tref1", z);
    EXPECT_EQ(z.Cas, 1000000000);
    EXPECT_EQ(z.Cislo, -7);
    EXPECT_STREQ(z.Stranka, "0.010000 s");
    EXPECT_STREQ(z.Doba, "ref1");
    EXPECT_STREQ(z.Referer, "");
}

// With no pieces at all, every field keeps its default: time 0, type a space, texts empty. A line
// with only two pieces fills those two, and pieces after the eighth are ignored.
TEST(LogRadek, MissingAndSurplusPieces) {
    LogZaznam z;
    tvLogRadek("", z);
    EXPECT_EQ(z.Cas, 0);
    EXPECT_EQ(z.Typ, ' ');
    EXPECT_STREQ(z.Adresa, "");
    tvLogRadek("123\tR", z);
    EXPECT_EQ(z.Cas, 123);
    EXPECT_EQ(z.Typ, 'R');
    EXPECT_STREQ(z.Banner, "");
    tvLogRadek("1\tC\ta\tb\t2\tp\td\tr\textra\tmore", z);
    EXPECT_STREQ(z.Referer, "r");
}

// A number is read from its leading digits after any leading space, is 0 when there are none, and
// saturates at the 32-bit limits; for example 4102444800 becomes INT32_MAX.
TEST(LogRadek, NumbersAreLeadingDigitsHeldIn32Bits) {
    struct Case { const char* piece; int32_t value; };
    for (const Case& c : std::vector<Case>{{"abc", 0}, {"12abc", 12}, {"-5", -5}, {" 42", 42},
                                           {"99999999999999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
                                           {"4102444800", INT32_MAX}}) {
        LogZaznam z;
        // The same piece is placed in both the time field and the number field, so both parses
        // must agree on each case.
        tvLogRadek(std::string(c.piece) + "\tC\ta\tb\t" + c.piece, z);
        EXPECT_EQ(z.Cas, c.value) << c.piece;
        EXPECT_EQ(z.Cislo, c.value) << c.piece;
    }
}

// Each text field is cut to a fixed width: address 19, banner 1024, page 20, duration 29 and
// referer 1024 characters. The final CR here falls beyond the cut, so it never shows.
TEST(LogRadek, TextFieldsAreCutToTheirWidths) {
    const std::string big(5000, 'x');
    LogZaznam z;
    tvLogRadek("1\tC\t" + big + "\t" + big + "\t0\t" + big + "\t" + big + "\t" + big + "\r", z);
    EXPECT_EQ(std::string(z.Adresa), big.substr(0, 19));
    EXPECT_EQ(std::string(z.Banner), big.substr(0, 1024));
    EXPECT_EQ(std::string(z.Stranka), big.substr(0, 20));
    EXPECT_EQ(std::string(z.Doba), big.substr(0, 29));
    EXPECT_EQ(std::string(z.Referer), big.substr(0, 1024));
    // Only the LF is stripped, so a CRLF line keeps its CR in the last field.
    tvLogRadek("1\tC\ta\tb\t0\tp\td\tref\r\n", z);
    EXPECT_STREQ(z.Referer, "ref\r");  // only the newline is removed
}

TEST(LogRadek, ViewsHoldWhatTheEntryHolds) {
    // The explicit length of 22 keeps the NUL inside the banner piece, since a C string would end
    // there; the page runs 30 characters and the referer 2000.
    const std::string line = std::string("5\tR\t1.2.3.4\tban\x00ner\t9\t", 22) + std::string(30, 'p') + "\t0 s\t" +
                             std::string(2000, 'r');
    LogZaznam z;
    LogPohled v;
    tvLogRadek(line, z);
    // tvLogRozdel fills string views, and they must equal what the fixed-width entry holds: the
    // banner ends at the NUL ("ban"), the page is cut to 20 characters and the referer to 1024.
    tvLogRozdel(line, v);
    EXPECT_EQ(v.Banner, "ban");
    EXPECT_EQ(v.Banner, z.Banner);
    EXPECT_EQ(v.Stranka, z.Stranka);
    EXPECT_EQ(v.Stranka.size(), 20u);
    EXPECT_EQ(v.Referer, z.Referer);
    EXPECT_EQ(v.Referer.size(), 1024u);
    EXPECT_EQ(v.Adresa, "1.2.3.4");
    EXPECT_EQ(v.Doba, "0 s");
    EXPECT_EQ(v.Cislo, 9);
}

TEST(LogRadek, FieldCountLimitLeavesTheRestDefault) {
    LogZaznam z;
    // The third argument limits parsing to the first two fields; address and referer keep their
    // defaults although the line has all eight.
    tvLogRadek("77\tC\ta\tb\t0\tp\td\tr", z, 2);
    EXPECT_EQ(z.Cas, 77);
    EXPECT_EQ(z.Typ, 'C');
    EXPECT_STREQ(z.Adresa, "");
    EXPECT_STREQ(z.Referer, "");
}

TEST(LogReader, HandsOutWholeLinesOfAnyLength) {
    Instance in(false);
    // Lines of many lengths, some far longer than a window, across window
    // ends; empty lines, a CR kept, a last line without its newline.
    std::vector<std::string> expected = {"a", "", std::string(700 * 1024, 'r'), "b\r"};
    // Lengths i * 37 % 9000 range from 0 to 8999, so some lines end exactly on, just before or
    // just after a window boundary; the letter cycles so a line read from the wrong place would
    // differ.
    for (int i = 0; i < 300; ++i) expected.push_back(std::string(static_cast<std::size_t>(i * 37 % 9000), 'a' + i % 26));
    expected.push_back("last");
    std::string content;
    for (const std::string& l : expected) content += l + "\n";
    // Removing the final newline checks that an unterminated last line, "last", is still handed
    // out.
    content.pop_back();
    in.writeFile(in.dataFile("x.hit"), content);
    // A window of one page, one of three pages, and the default size must give the same lines,
    // including the 700 KiB one that no window holds whole.
    for (std::size_t window : {std::size_t{4096}, std::size_t{3 * 4096}, LogReader::WINDOW}) {
        LogReader r(in.dataFile("x.hit").string(), window);
        ASSERT_TRUE(r.opened());
        std::vector<std::string> lines;
        std::string_view line;
        while (r.next(line)) lines.emplace_back(line);
        EXPECT_EQ(lines, expected) << window;
    }
    in.writeFile(in.dataFile("empty.hit"), "");
    std::string_view line;
    // An empty file yields no line at all, not one empty line.
    EXPECT_FALSE(LogReader(in.dataFile("empty.hit").string()).next(line));
    // A missing file is reported through opened(), not through next().
    EXPECT_FALSE(LogReader(in.dataFile("none.hit").string()).opened());
}

TEST(DenIndex, RoundsToWholeDaysAndNeverCountsTheFuture) {
    const int64_t now = 1700000000;
    struct Case { int64_t age; int day; };
    // The day index is the age rounded to whole days with halves going up: 43199 s gives 0, 43200
    // gives 1, and 3 days plus 12 hours gives 4. Future times move only in whole days: one second
    // less than a day ahead is still 0, a full day ahead is -1, and 2.58 days ahead is -2.
    for (const Case& c : std::vector<Case>{{11 * 3600, 0}, {13 * 3600, 1}, {43199, 0}, {43200, 1}, {3 * DAY, 3},
                                           {3 * DAY + 43200, 4}, {-12 * 3600, 0}, {-DAY + 1, 0}, {-DAY, -1},
                                           {-DAY - 43200, -1}, {-2 * DAY - 50000, -2}}) {
        EXPECT_EQ(tvDenIndex(static_cast<int32_t>(now - c.age), now), c.day) << c.age;
        EXPECT_EQ(tvDenIndex(static_cast<int32_t>(now - c.age), now), tvRound(c.age / 86400.0)) << c.age;
    }
    // tvVObdobi accepts a day index from 0 through N inclusive, so N = 0 still admits today while
    // any future index fails.
    EXPECT_TRUE(tvVObdobi(0, 0));
    EXPECT_FALSE(tvVObdobi(1, 0));
    EXPECT_FALSE(tvVObdobi(-1, 999));
    // A time of 0 lies about 19676 days before now, outside even the widest period.
    EXPECT_FALSE(tvVObdobi(tvDenIndex(0, now), MAX_DNU));  // unparsed lines count nowhere
}

// --- Daily statistics ---------------------------------------------------------

TEST_F(Stats, DailyTableCountsPerDay) {
    // With N = 3, the 11-hour-old hits fall on day 0, the 13-hour-old click rounds to day 1, the
    // 2-day-old displays fall on day 2, and the 4-day-old click and the line with the unknown type
    // 'X' fall outside.
    log(repeat(hit(NOW - 11 * 3600, 'R'), 200) + repeat(hit(NOW - 11 * 3600, 'C'), 3) +  // today
        hit(NOW - 13 * 3600, 'C') +                                                     // yesterday
        repeat(hit(NOW - 2 * DAY, 'R'), 5) +                                            // displays only
        hit(NOW - 4 * DAY, 'C') + hit(NOW - 4 * DAY, 'X'));                              // out of range
    CgiResult r = page("tvLogNaDen", "3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<TITLE>Daily Statistics</TITLE>"));
    EXPECT_TRUE(r.has("<h2>spring [3]</h2>\n"));
    EXPECT_TRUE(r.has("<tr><th>Date</th><th>Displayed</th><th>Clicked</th><th>%</th></tr>\n"));
    std::vector<DayRow> rows = dayRows(r.out);
    ASSERT_EQ(rows.size(), 4u);
    // The rows run from the oldest day to today, so index 0 is three days back. Today's ratio is 3
    // clicks over 200 displays, times 100, which is 1.50; a day with no displays shows " - " even
    // when it has a click.
    const char* ratios[] = {" - ", " - ", " - ", "1.50"};
    const char* displays[] = {"0", "5", "0", "200"};
    const char* clicks[] = {"0", "0", "1", "3"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].date, tvDatum(static_cast<int32_t>(NOW - (3 - i) * DAY), false)) << i;
        EXPECT_EQ(rows[i].displays, displays[i]) << i;
        EXPECT_EQ(rows[i].clicks, clicks[i]) << i;
        EXPECT_EQ(rows[i].ratio, ratios[i]) << i;
    }
    // The graph link carries the campaign, the same day count and a tvgr_t token, which the graph
    // request later accepts without a login.
    EXPECT_TRUE(r.has("</table>\n<p>\n<img src=\"/cgi-bin/tervio?tvgr_k=spring&tvgr_d=3&tvgr_t="));
    EXPECT_EQ(occurrences(r.out, "Back to the List of Campaigns"), 2u);
    EXPECT_EQ(occurrences(r.out, "name=\"tvHideForm\" value=\"tvHolyLog\""), 2u);
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvLogNaDen\""));
}

TEST_F(Stats, DailyDayCount) {
    log(hit(NOW, 'R'));
    struct Case { const char* field; int days; };
    // Empty, zero, non-numeric, negative, too large and overflowing day counts all become 999;
    // only values from 1 upward within range are used as given. Each setting gives N + 1 rows
    // because today is included.
    for (const Case& c : std::vector<Case>{{"", 999}, {"0", 999}, {"abc", 999}, {"-5", 999}, {"5000", 999},
                                           {"99999999999999999999", 999}, {"7", 7}, {"1", 1}}) {
        CgiResult r = page("tvLogNaDen", c.field);
        ASSERT_EQ(r.status, 0) << c.field;
        EXPECT_TRUE(r.has("<h2>spring [" + std::to_string(c.days) + "]</h2>")) << c.field;
        EXPECT_EQ(dayRows(r.out).size(), static_cast<std::size_t>(c.days + 1)) << c.field;
        EXPECT_TRUE(r.has("tvgr_d=" + std::to_string(c.days) + "&tvgr_t=")) << c.field;
    }
}

TEST_F(Stats, DailyRuleAfterEverySunday) {
    log("");
    // Twenty days give 21 rows, exactly three weeks, so whatever weekday today is, there are
    // exactly three Sundays, each followed by the horizontal rule.
    CgiResult r = page("tvLogNaDen", "20");
    ASSERT_EQ(r.status, 0);
    const std::string rule = "<tr><td colspan=\"5\"><hr size=\"1\" width=\"50%\" align=\"CENTER\"></td></tr>\n";
    std::vector<DayRow> rows = dayRows(r.out);
    ASSERT_EQ(rows.size(), 21u);  // an empty log still gives every day
    std::size_t sundays = 0;
    for (const DayRow& row : rows) {
        // Each empty day shows "0", "0" and " - ", which join to "00 - ".
        EXPECT_EQ(row.displays + row.clicks + row.ratio, "00 - ");
        if (row.date.rfind("Ne ", 0) != 0) continue;
        ++sundays;
        // The rule comes right after the Sunday's closing row tag and a blank line, never before
        // the row.
        EXPECT_TRUE(r.has("<td>" + row.date + "</td>\n<td>0</td>\n<td>0</td>\n<td> - </td>\n</tr>\n\n" + rule));
    }
    EXPECT_EQ(sundays, 3u);
    EXPECT_EQ(occurrences(r.out, rule), 3u);
}

TEST_F(Stats, DailyIgnoresBadLines) {
    // Lines without a usable time parse to 0, and future lines get negative day indexes, so all of
    // these count nowhere. The line with empty fields lets "C" move up into the type, and the type
    // is taken from its piece's first character, so "CR" also counts as a click.
    std::string bad = "garbage\n\n123\n" + std::string("abc\tC\t1\t-\t0\tp\t0 s\tr\n") +     // no time
                      hit(NOW + 2 * DAY, 'C') + hit(NOW + 2 * DAY, 'R') +                 // future
                      std::string("\x01\xff\x00\tC\n", 6) + "\tR\n" +                     // binary, empty
                      std::to_string(NOW) + "\t\t\tC\n" +                                 // empty fields: C moves up
                      std::to_string(NOW) + "\tCR\t1\t2\t3\t4\t5\t6\t7\t8\t9\n";          // too many fields
    // A display six hours ahead rounds to day 0; the two-day-old display lands on the oldest row
    // of N = 2.
    log(bad + hit(NOW + 6 * 3600, 'R') + hit(NOW - 2 * DAY, 'R'));
    CgiResult r = page("tvLogNaDen", "2");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<DayRow> rows = dayRows(r.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].displays, "1");
    EXPECT_EQ(rows[2].displays, "1");  // six hours ahead still counts for today
    EXPECT_EQ(rows[2].clicks, "2");
    // Today has 2 clicks over 1 display, which is 200.00.
    EXPECT_EQ(rows[2].ratio, "200.00");
}

// The failure comes after the page has begun: the error page replaces it.
TEST_F(Stats, MissingLogIsFatalWithTheErrorPageAlone) {
    // The campaign records are saved so the test can check afterwards that a failed page changes
    // nothing.
    const std::string records = in.readFile(in.dataFile("kampane.dat"));
    for (const char* form : {"tvLogNaDen", "tvHolyLog", "tvLogReferer"}) {
        // The "autumn" campaign has no hit log. Each form must end with status 1 and a page
        // holding only the error, with no heading and a single Content-type header.
        CgiResult r = page(form, "30", "autumn");
        EXPECT_EQ(r.status, 1) << form;
        EXPECT_TRUE(r.has("<TITLE>Error</TITLE>")) << form;
        EXPECT_TRUE(r.has("Error: Unsuccessful attempt to open the file:./data/autumn.hit\n")) << form;
        EXPECT_FALSE(r.has("<h2>autumn")) << form;
        EXPECT_EQ(occurrences(r.out, "Content-type:"), 1u) << form;
    }
    const std::string log = in.readFile(in.dataFile("tervio.log"));
    // Each of the three forms logs one ERROR event, and the log text has a space after "file:"
    // where the page has none.
    EXPECT_EQ(countedEvents(log, "ERROR"), 3) << log;
    EXPECT_NE(log.find("ERROR\tUnsuccessful attempt to open the file: ./data/autumn.hit"), std::string::npos);
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), records);
    // Opening the log only for reading must not create it.
    EXPECT_FALSE(in.exists(in.dataFile("autumn.hit")));
}

// --- Access ----------------------------------------------------------------

TEST_F(Stats, PagesNeedALoginAndZoneOwnersSeeOnlyTheirZone) {
    // Distinct markers in each campaign's log let the refused cases prove that neither log's text
    // leaks.
    log(hit(NOW, 'C', "secretpage", "http://secret.example/"));
    log(hit(NOW, 'C', "otherpage", "http://other.example/"), "autumn");
    const std::string records = in.readFile(in.dataFile("kampane.dat"));
    const std::string hits = in.readFile(in.dataFile("spring.hit"));
    for (const char* form : {"tvLogNaDen", "tvHolyLog", "tvLogReferer"}) {
        // A zone login for its own campaign gets the page.
        CgiResult own = asZone(form, "spring");
        EXPECT_EQ(own.status, 0) << form;
        EXPECT_TRUE(own.has("<h2>spring")) << form;

        // The refused requests are one with no login, logins that do not match, a request for
        // another zone's campaign, and a request for an unknown campaign. Each must give the same
        // unauthorized error and no heading.
        for (CgiResult refused : {in.admin({{"tvHideForm", form}, {"kampanLog", "spring"}}),
                                  asZone(form, "spring", "north", "wrong"), asZone(form, "autumn"),
                                  asZone(form, "nosuch"), asZone(form, "spring", "south", "x")}) {
            EXPECT_EQ(refused.status, 1) << form;
            EXPECT_TRUE(refused.has("Error: Unauthorized Access Into the System")) << form;
            EXPECT_FALSE(refused.has("<h2>")) << form;
            EXPECT_FALSE(refused.has("secret") || refused.has("other")) << form;
        }
    }
    // Refused requests must leave both the campaign records and the hit log byte for byte
    // unchanged.
    EXPECT_EQ(in.readFile(in.dataFile("kampane.dat")), records);
    EXPECT_EQ(in.readFile(in.dataFile("spring.hit")), hits);
}

TEST_F(Stats, CampaignNameCannotLeaveTheDataDirectory) {
    in.writeFile(in.dir() / "secret.hit", hit(NOW, 'C', "leaked", "http://leaked/"));
    log(hit(NOW, 'C', "inside"), "___secret");
    for (const char* form : {"tvLogNaDen", "tvHolyLog", "tvLogReferer"}) {
        // The name "../secret" reaches the data directory as "___secret": each dot and slash
        // becomes an underscore. The page therefore shows that campaign's log and never the file
        // one directory up.
        CgiResult r = page(form, "30", "../secret");
        EXPECT_EQ(r.status, 0) << form;
        EXPECT_TRUE(r.has("<h2>___secret")) << form;
        EXPECT_FALSE(r.has("leaked")) << form;
    }
    // The listing with an empty day field still reads the renamed campaign's log.
    EXPECT_TRUE(page("tvHolyLog", "", "../secret").has("inside"));
    // The graph of a name without a log answers a bare 403: no path.
    CgiResult g = graph("tvgr_k=../nothing&tvgr_d=3");
    EXPECT_EQ(g.status, 1);
    EXPECT_EQ(g.out, "Status: 403 Forbidden\nContent-type: text/plain\n\nForbidden\n");
}

// --- Log listing -------------------------------------------------------------

TEST_F(Stats, ListingShowsEveryLineEscaped) {
    const std::string longReferer = "http://long.example/" + std::string(3000, 'q');
    // The lines mix a raw well-formed line, HTML specials in page, referer and address, a referer
    // over 1024 characters, a line with no TAB, and an 8-byte line with a NUL in its third piece.
    log("1000000000\tC\t10.0.0.1\t-\t0\tpage1\t0.010000 s\tref1\n" +
        hit(1000000000, 'R', "a\"b", "<script>alert(1)</script>", "<b>addr") +
        hit(1000000000, 'C', "p", longReferer) + "junk line\n" + std::string("7\t<\t\x00zz\n", 8));
    CgiResult r = in.asAdmin("tvHolyLog", {{"kampanLog", "spring"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<TITLE>Log Field Campaign</TITLE>"));
    EXPECT_TRUE(r.has("<h2>spring</h2>\n"));
    // Each listed line prints the time as a date, the type and the address, then the number padded
    // to four columns and the page to twenty, then the duration, the banner and the referer, each
    // followed by a TAB.
    EXPECT_TRUE(r.has("<p>\n<pre>\nNe 09.09.2001 01:46:40\tC\t10.0.0.1\t   0\t               page1\t0.010000 s\t-\tref1\t\n"));
    // Less-than, greater-than and double quote are written as entities, so no markup from the log
    // reaches the page.
    EXPECT_TRUE(r.has("\tR\t&lt;b&gt;addr\t   0\t                 a&quot;b\t0.010000 s\t-\t&lt;script&gt;alert(1)&lt;/script&gt;\t\n"));
    EXPECT_FALSE(r.has("<script>"));
    EXPECT_TRUE(r.has("\t" + longReferer.substr(0, 1024) + "\t\n"));
    EXPECT_FALSE(r.has(longReferer.substr(0, 1025)));
    // The junk line has time 0, shown as "N/A", a space as its type and an empty page padded to
    // twenty spaces.
    EXPECT_TRUE(r.has("N/A\t \t\t   0\t                    \t\t\t\t\n"));  // the junk line, fields at defaults
    EXPECT_TRUE(r.has("\t&lt;\t\t   0\t"));  // a NUL ends the address
    // Exactly five listed lines end in TAB LF, so the 3000-character referer, cut to 1024, still
    // fills only one line.
    EXPECT_EQ(occurrences(r.out, "\t\n"), 5u);  // five lines, the long one not split
    EXPECT_TRUE(r.has("</pre>\n<center>\n<p>\n"));
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvHolyLog\""));
}

// --- Referer and page tables -------------------------------------------------

namespace {
// Returns the text from the first occurrence of from up to the next occurrence of to after it, or
// up to the end when to is absent; when from is absent it returns an empty string.
std::string section(const std::string& out, const std::string& from, const std::string& to) {
    std::size_t a = out.find(from);
    std::size_t b = out.find(to, a);
    return a == std::string::npos ? "" : out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}
}  // namespace

TEST_F(Stats, RefererAndPageTables) {
    // Only clicks make referer rows. An empty referer makes none, keys are case-sensitive, and a
    // page with displays but no clicks gets no row at all.
    log(hit(NOW, 'C', "p", "") + hit(NOW, 'C', "p", "http://r.example/") + repeat(hit(NOW, 'R', "p", "http://r.example/"), 200) +
        hit(NOW, 'C', "p", "http://R.example/") +                      // other case, other row
        repeat(hit(NOW, 'R', "shown", "http://only-displays/"), 3) +    // no click: no rows
        hit(NOW, 'C', "lonely", "javascript:alert(1)") +                 // click without displays
        hit(NOW, 'C', "<i>", "https://x.example/?a=1&b=\"2\"") +
        hit(NOW - 3 * DAY, 'C', "old", "http://old/") +
        std::to_string(NOW) + "\tC\t10.0.0.1\t-\t0\n");                 // no page, no referer
    // With N = 1 the three-day-old click is left out.
    CgiResult r = page("tvLogReferer", "1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<TITLE>Daily Statistics</TITLE>"));
    EXPECT_TRUE(r.has("<h2>spring [1]</h2>\n"));
    std::string referers = section(r.out, "<h3> REFERER: </h2>\n", "<h3> PAGE: </h2>");
    // Only http and https referers become links; "javascript:alert(1)" is printed as text.
    // Ampersands and quotes are escaped inside the attribute and in the visible text.
    EXPECT_EQ(referers,
              "<h3> REFERER: </h2>\n<table border=\"1\" cellspacing=\"8\">\n<tr><th>REFERER</th><th>C</th></th></tr>\n"
              "<tr style=\"font-size: x-small;\">\n<td><a href=\"http://r.example/\">http://r.example/</a></td>\n<td>1</td>\n</tr>\n"
              "<tr style=\"font-size: x-small;\">\n<td><a href=\"http://R.example/\">http://R.example/</a></td>\n<td>1</td>\n</tr>\n"
              "<tr style=\"font-size: x-small;\">\n<td>javascript:alert(1)</td>\n<td>1</td>\n</tr>\n"
              "<tr style=\"font-size: x-small;\">\n<td><a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">"
              "https://x.example/?a=1&amp;b=&quot;2&quot;</a></td>\n<td>1</td>\n</tr>\n"
              "</table>\n");
    std::string pages = section(r.out, "<h3> PAGE: </h2>\n", "<form action");
    // The counts are padded to nine columns. Page "p" has 200 displays and 3 clicks, so 1.50; a
    // page with clicks and no displays leaves the display cell blank and shows " - ". The page
    // links to a referer seen for it, and its own name is escaped.
    EXPECT_EQ(pages,
              "<h3> PAGE: </h2>\n<table border=\"1\" cellspacing=\"8\">\n"
              "<tr><th>PAGE</th><th>R</th><th>C</th><th>Ratio %</th></tr>\n"
              "<tr align=\"center\" style=\"font-size: x-small;\">\n<td align=\"left\"><a href=\"http://r.example/\">p</a></td>\n"
              "<td>      200</td>\n<td>        3</td>\n<td>1.50</td>\n</tr>\n"
              "<tr align=\"center\" style=\"font-size: x-small;\">\n<td align=\"left\">lonely</td>\n"
              "<td>         </td>\n<td>        1</td>\n<td> - </td>\n</tr>\n"
              "<tr align=\"center\" style=\"font-size: x-small;\">\n<td align=\"left\"><a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">&lt;i&gt;</a></td>\n"
              "<td>         </td>\n<td>        1</td>\n<td> - </td>\n</tr>\n"
              "</table>\n");
    EXPECT_TRUE(r.has("<a href=\"/help.html#tvLogReferer\""));
    EXPECT_EQ(occurrences(r.out, "Back to the List of Campaigns"), 2u);
}

TEST_F(Stats, RefererTablesCountTheLastNDays) {
    log(hit(NOW - 11 * 3600, 'C', "today", "http://today/") + hit(NOW - 13 * 3600, 'C', "yesterday", "http://yesterday/") +
        hit(NOW - 2 * DAY, 'C', "older", "http://older/") + hit(NOW + 2 * DAY, 'C', "future", "http://future/"));
    // With N = 1, the click 13 hours old is on day 1 and still counts; the two-day-old and future
    // clicks do not.
    CgiResult r = page("tvLogReferer", "1");
    EXPECT_TRUE(r.has("<h2>spring [1]</h2>"));
    EXPECT_TRUE(r.has(">today<") && r.has(">yesterday<") && r.has(">http://yesterday/<"));
    EXPECT_FALSE(r.has("older") || r.has("future"));
    // A negative count falls back to 999 days, which reaches the older click but never the future
    // one.
    r = page("tvLogReferer", "-3");  // negative: every day, like an empty field
    EXPECT_TRUE(r.has("<h2>spring [999]</h2>"));
    EXPECT_TRUE(r.has(">older<"));
    EXPECT_FALSE(r.has("future"));
}

TEST_F(Stats, RefererTablesSurviveBadLines) {
    const std::string now = std::to_string(NOW);
    // A NUL ends the referer, so two lines carry the same key and count 2; surplus fields are
    // ignored. Lines with too few fields or no time give no rows.
    log("garbage\n\n\t\t\n" + std::string("\x01\xff\x00\tC\n", 6) +
        now + "\tC\t1\t-\t0\tp1\t0 s\t" + std::string("http://nul.example/\x00<junk>", 26) + "\n" +  // NUL ends the referer
        now + "\tC\t1\t-\t0\tp1\t0 s\thttp://nul.example/\textra\tfields\n" +                      // surplus fields
        now + "\tC\t1\n" + now + "\tC\n" +                                                                    // too few fields
        "abc\tC\t1\t-\t0\tnotime\t0 s\thttp://notime/\n" +
        hit(NOW, 'C', std::string(40, 'w'), "http://" + std::string(400, 'l')));                               // cut keys
    CgiResult r = page("tvLogReferer", "30");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.has("<td><a href=\"http://nul.example/\">http://nul.example/</a></td>\n<td>2</td>"));
    // p1 has two clicks and no displays, so its display cell is blank.
    EXPECT_TRUE(r.has(">p1</a></td>\n<td>         </td>\n<td>        2</td>"));
    EXPECT_FALSE(r.has("junk") || r.has("notime") || r.has("extra"));
    const std::string longRef = "http://" + std::string(247, 'l');  // 254 characters
    EXPECT_TRUE(r.has("<a href=\"" + longRef + "\">" + longRef + "</a></td>\n<td>1</td>"));
    EXPECT_TRUE(r.has("<a href=\"" + longRef + "\">" + std::string(20, 'w') + "</a></td>"));
    EXPECT_FALSE(r.has(longRef + "l"));
}

TEST_F(Stats, AtMost999RefererAndPageRowsInOrderOfAppearance) {
    std::string content;
    // The 1005 distinct pages and referers, plus a repeat of the first and last, exceed the
    // 999-row limit.
    for (int i = 0; i < 1005; ++i) content += hit(NOW, 'C', "pg" + std::to_string(i), "http://r" + std::to_string(i) + "/");
    content += hit(NOW, 'C', "pg0", "http://r0/") + hit(NOW, 'C', "pg1004", "http://r1004/");
    log(content);
    CgiResult r = page("tvLogReferer", "30");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string referers = section(r.out, "REFERER: ", "PAGE: ");
    std::string pages = section(r.out, "PAGE: ", "<form action");
    EXPECT_EQ(occurrences(referers, "<tr style"), 999u);
    EXPECT_EQ(occurrences(pages, "<tr align"), 999u);
    // Once the table is full, a key already in it still counts (r0 reaches 2), but a new key is
    // dropped: r999 and later never appear, even when repeated.
    EXPECT_TRUE(r.has(">http://r0/</a></td>\n<td>2</td>"));     // a known key still counts when full
    EXPECT_TRUE(r.has(">http://r998/</a></td>\n<td>1</td>"));
    EXPECT_FALSE(r.has("http://r999/"));
    EXPECT_FALSE(r.has("r1004"));
    // Rows keep their order of first appearance. Text order would put r50 before r6.
    EXPECT_LT(referers.find("http://r5/"), referers.find("http://r6/"));
    EXPECT_LT(referers.find("http://r6/"), referers.find("http://r50/"));
    EXPECT_TRUE(r.has(">pg0</a></td>\n<td>         </td>\n<td>        2</td>"));
    EXPECT_FALSE(r.has(">pg999<"));
}

// --- Graph --------------------------------------------------------------------


TEST_F(Stats, GraphIsAnInterlacedGifWithTheFrame) {
    // Today's ratio is 1 click over 50 displays, or 2%; 30 days back it is 1 over 100, or 1%. Day
    // 15 has displays but no clicks, so it gets no bar.
    log(repeat(hit(NOW, 'R'), 50) + hit(NOW, 'C') + repeat(hit(NOW - 30 * DAY, 'R'), 100) + hit(NOW - 30 * DAY, 'C') +
        repeat(hit(NOW - 15 * DAY, 'R'), 10));
    CgiResult r = graph("tvgr_k=spring&tvgr_d=30");  // no login needed: the page's token
    ASSERT_EQ(r.status, 0) << r.err;
    // The headers come first and the image starts right after the blank line with the GIF
    // signature.
    EXPECT_EQ(r.out.rfind("Content-type: image/gif\nExpires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\n"
                          "Pragma: no-cache\n\nGIF", 0), 0u);
    ImagePtr im = decode(r);
    ASSERT_TRUE(im);
    gdImagePtr g = im.get();
    EXPECT_EQ(gdImageSX(g), 485);
    EXPECT_EQ(gdImageSY(g), 150);
    EXPECT_TRUE(gdImageGetInterlaced(g));
    EXPECT_EQ((Rgb{gdImageRed(g, 0), gdImageGreen(g, 0), gdImageBlue(g, 0)}), BACKGROUND);  // palette entry 0
    EXPECT_EQ(at(g, 242, 149), (Rgb{100, 100, 100}));  // border
    EXPECT_EQ(at(g, 484, 75), (Rgb{100, 100, 100}));
    EXPECT_EQ(at(g, 242, 0), LIGHT);  // highlights
    EXPECT_EQ(at(g, 0, 75), LIGHT);
    EXPECT_EQ(at(g, 59, 75), BLACK);  // plot frame
    EXPECT_EQ(at(g, 200, 126), BLACK);
    EXPECT_EQ(at(g, 60, 70), LIGHT);  // plot area
    EXPECT_EQ(at(g, 200, 125), LIGHT);
    EXPECT_EQ(at(g, 200, 40), BACKGROUND);

    // N = 30: bars 12 wide, today at 448-460 (460 lies under the plot area's
    // edge), 30 days ago at 88-100; day 15 has no clicks and no bar.
    std::vector<int> expected = range(88, 100);
    for (int x : range(448, 459)) expected.push_back(x);
    EXPECT_EQ(greenColumns(g), expected);
    EXPECT_EQ(at(g, 448, 110), GREEN);
    EXPECT_EQ(at(g, 459, 124), GREEN);
    // The vertical scale tops out at 1.1 times the largest ratio, 2.20%. A bar of 2% reaches 125 -
    // 100 * 2 / 2.2, which is about 34.1, so it stops at y = 34.
    EXPECT_EQ(at(g, 450, 34), GREEN);  // the largest ratio reaches y = 34
    EXPECT_NE(at(g, 450, 33), GREEN);
    EXPECT_EQ(at(g, 89, 80), GREEN);   // half the ratio: 125 - 100 / 2.2 = 79.5
    EXPECT_EQ(at(g, 89, 79), GREEN);
    EXPECT_NE(at(g, 89, 78), GREEN);
    EXPECT_NE(at(g, 89, 125), GREEN);

    EXPECT_TRUE(drawn(g, gdFontGetMediumBold(), 60, 5, "Ratio (%)  \"spring\" 30 Days before   Maximum:   2.00%"));
    // The axis labels step by a quarter of the scale top, 0.55%, every 25 pixels.
    const char* yLabels[] = {"  0.00%", "  0.55%", "  1.10%", "  1.65%", "  2.20%"};
    for (int i = 0; i <= 4; ++i) EXPECT_TRUE(drawn(g, gdFontGetTiny(), 15, 122 - 25 * i, yLabels[i])) << i;
    for (int i = 0; i <= 24; i += 2) {
        char label[8];
        // Every second tick shows i * N / 25 days rounded by "%3.0f": at i = 24, x = 448 - 384 =
        // 64 and 28.8 prints as " 29".
        std::snprintf(label, sizeof label, "%3.0f", i * 30 / 25.0);
        EXPECT_TRUE(drawn(g, gdFontGetTiny(), 448 - 16 * i, 130, label)) << i;
    }
}

TEST_F(Stats, GraphBarSpansForOneDayAndForManyDays) {
    log(repeat(hit(NOW, 'R'), 4) + hit(NOW, 'C'));
    struct Case { std::string days; int shown; };
    // Zero and negative counts are drawn as N = 0, counts up to 999 are used as given, and larger
    // ones become 999. The ratio of 1 click over 4 displays is 25%, so each bar reaches y = 34.
    for (const Case& c : std::vector<Case>{{"0", 0}, {"-4", 0}, {"400", 400}, {"999", 999}, {"123456", 999}}) {
        ImagePtr im = decode(graph("tvgr_d=" + c.days + "&tvgr_k=spring"));
        ASSERT_TRUE(im) << c.days;
        gdImagePtr g = im.get();
        // N = 0: one bar 60-460, whose edge columns lie under the plot area's
        // edges. N >= 400: bars one pixel wide at 460-461, over the frame.
        const int x = c.shown == 0 ? 61 : 461;
        EXPECT_EQ(greenColumns(g), c.shown == 0 ? range(61, 459) : std::vector<int>{461}) << c.days;
        EXPECT_EQ(at(g, x, 34), GREEN) << c.days;
        EXPECT_EQ(at(g, x, 124), GREEN) << c.days;
        EXPECT_NE(at(g, x, 33), GREEN) << c.days;
        EXPECT_TRUE(drawn(g, gdFontGetMediumBold(), 60, 5,
                          "Ratio (%)  \"spring\" " + std::to_string(c.shown) + " Days before   Maximum:  25.00%"))
            << c.days;
        if (c.shown == 0) {
            // With N = 0 every tick label is i * 0 / 25, so all of them read "  0".
            for (int i = 0; i <= 24; i += 2) EXPECT_TRUE(drawn(g, gdFontGetTiny(), 448 - 16 * i, 130, "  0")) << i;
        }
    }
}

TEST_F(Stats, GraphWithoutRatiosIsAnEmptyPlot) {
    // Today has displays but no click, yesterday has a click without displays, and the future hits
    // fall outside 5 days, so no day has a ratio. The maximum and every axis label are then 0.00%.
    log(repeat(hit(NOW, 'R'), 10) + hit(NOW - DAY, 'C') + "garbage\n" + hit(NOW + 3 * DAY, 'C') + hit(NOW + 3 * DAY, 'R'));
    CgiResult r = graph("tvgr_k=spring&tvgr_d=5");
    ImagePtr im = decode(r);
    ASSERT_TRUE(im);
    EXPECT_TRUE(greenColumns(im.get()).empty());
    EXPECT_TRUE(drawn(im.get(), gdFontGetMediumBold(), 60, 5, "Ratio (%)  \"spring\" 5 Days before   Maximum:   0.00%"));
    for (int i = 0; i <= 4; ++i) EXPECT_TRUE(drawn(im.get(), gdFontGetTiny(), 15, 122 - 25 * i, "  0.00%")) << i;
}

TEST_F(Stats, GraphOfAMissingLogIsABare403) {
    // A campaign without a hit log gets a bare 403 with no error page and no path.
    CgiResult r = graph("tvgr_k=autumn&tvgr_d=30");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Status: 403 Forbidden\nContent-type: text/plain\n\nForbidden\n");
    // Without tvgr_d the request is not taken as a graph and falls through to the zone login page.
    CgiResult notGraph = graph("tvgr_k=spring");
    EXPECT_TRUE(notGraph.has("<TITLE>Tervio Access Into Zone</TITLE>"));
}
