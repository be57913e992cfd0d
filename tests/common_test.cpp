// Pure functions of the shared library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/atomic_file.h"
#include "common/banner.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/list_file.h"
#include "common/nonssi_log.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using tvtest::cp1250;

TEST(Digest, KnownValues) {
    EXPECT_EQ(zakodHeslo2(""), "8");
    EXPECT_EQ(zakodHeslo2("abc"), "57506280");
    EXPECT_EQ(zakodHeslo2("cba"), "57506280");
    // A byte above 0x7F counts as negative: 8 * (2*(-23) - 3) wraps.
    EXPECT_EQ(zakodHeslo2("\xE9"), std::to_string(static_cast<uint32_t>(8u * static_cast<uint32_t>(-49))));
}

TEST(Round, HalfUpTowardZeroForNegatives) {
    struct { double in; int out; } cases[] = {
        {2.5, 3}, {2.49, 2}, {-2.5, -2}, {-2.7, -2}, {0.0, 0}, {0.5, 1},
    };
    for (auto c : cases) EXPECT_EQ(tvRound(c.in), c.out) << c.in;
}

// The expected strings assume UTC, so TZ is set and tzset() called first; the change stays in the
// process environment for every later test.
TEST(Datum, ZeroIsNAAndWeekdaysAreCp1250) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(tvDatum(0, false), "N/A");
    EXPECT_EQ(tvDatum(0, true), "N/A");
    // 1999-12-30 23:59:59 UTC was a Thursday.
    EXPECT_EQ(tvDatum(946598399, true), cp1250("Čt 30.12.1999 23:59:59"));
    EXPECT_EQ(tvDatum(946598399, false), cp1250("Čt 30.12.1999"));
    // 946512000 is 30.12.1999 00:00:00 UTC (one second after 946598399 less a day), so two days
    // earlier lands at midnight on the Tuesday.
    EXPECT_EQ(tvDatum(946512000 - 86400 * 2, false), cp1250("Út 28.12.1999"));
}

// tvChop returns 1 only when it removed a trailing '\n'; a '\r' before it stays, and an empty
// string is left as is and returns 0.
TEST(Chop, RemovesOneNewline) {
    char a[] = "x\n", b[] = "x", c[] = "x\r\n", d[] = "";
    EXPECT_EQ(tvChop(a), 1); EXPECT_STREQ(a, "x");
    EXPECT_EQ(tvChop(b), 0); EXPECT_STREQ(b, "x");
    EXPECT_EQ(tvChop(c), 1); EXPECT_STREQ(c, "x\r");
    EXPECT_EQ(tvChop(d), 0);
}

// Each byte that is not an ASCII letter or digit becomes '_', one for one, so the length is kept:
// "../../x" has six such bytes and gives "______x", and the cp1250 'í' is one byte, one '_'.
TEST(ConvertSecure, KeepsLengthAndAlnum) {
    EXPECT_EQ(convertSecure(std::string(cp1250("Jarní akce 2!"))), "Jarn__akce_2_");
    EXPECT_EQ(convertSecure(std::string("a-b c")), "a_b_c");
    EXPECT_EQ(convertSecure(std::string("")), "");
    EXPECT_EQ(convertSecure(std::string("../../x")), "______x");
}

// The return value is the line's time; the fields are separated by runs of tabs, so an empty
// campaign lets the page move up into camp.
TEST(NonSsiRadek, SplitsRunsOfTabs) {
    char addr[256], camp[52], page[21];
    char line[] = "100\t1.2.3.4\tcamp\tpage\n";
    EXPECT_EQ(tvNonSsiRadek(line, addr, sizeof addr, camp, sizeof camp, page, sizeof page), 100);
    EXPECT_STREQ(addr, "1.2.3.4"); EXPECT_STREQ(camp, "camp"); EXPECT_STREQ(page, "page");
    char empty[] = "100\t1.2.3.4\t\tpage\n";
    tvNonSsiRadek(empty, addr, sizeof addr, camp, sizeof camp, page, sizeof page);
    EXPECT_STREQ(camp, "page"); EXPECT_STREQ(page, "");
    // The page buffer is 21 bytes, so a 31-character page is cut to 20 characters and the
    // terminating NUL.
    char longPage[] = "7\ta\tb\t0123456789012345678901234567890";
    tvNonSsiRadek(longPage, addr, sizeof addr, camp, sizeof camp, page, sizeof page);
    EXPECT_EQ(std::strlen(page), 20u);
}

// The one rule of the list files: a zone line's name is the text before its
// first tab within 254 bytes, its digest the next piece; a group or area line
// is a name whole.
TEST(ListLine, SplitsByTheFormat) {
    // With the 254-byte limit, 250 'z' and a tab use 251 bytes and leave 3 for the digest ("123"
    // of "123456"); longName has no tab within 254 bytes, so its name is cut there and its digest
    // is empty.
    const std::string longName(300, 'n');
    struct Case {
        const ListFormat& format;
        std::string line, name, digest;
    } cases[] = {
        {ZONE_FORMAT, "north\t123", "north", "123"},
        {ZONE_FORMAT, "north\t123\tmore", "north", "123"},
        {ZONE_FORMAT, "north", "north", ""},
        {ZONE_FORMAT, "north\t\t123", "north", ""},
        {ZONE_FORMAT, "\tlead", "", "lead"},
        {ZONE_FORMAT, "", "", ""},
        {ZONE_FORMAT, longName + "\t1", longName.substr(0, 254), ""},
        {ZONE_FORMAT, std::string(250, 'z') + "\t123456", std::string(250, 'z'), "123"},
        {GROUP_FORMAT, "a\tb", "a\tb", ""},
        {AREA_FORMAT, longName, longName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ListEntry e = splitListLine(c.format, c.line);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.digest, c.digest);
    }
    // zoneLine joins the two pieces with one tab, the shape splitList Line reads back.
    EXPECT_EQ(zoneLine("north", "123"), "north\t123");
}

// Every line of tervio.conf belongs to at most one row of the settings
// table, and every stored setting has a line within the file.
TEST(SettingsTable, OneRowPerLineAndFormName) {
    // Form names must be unique across all rows, passwords included; password rows skip the line
    // checks, and for the rest the kind decides which one of flag, number or text is set.
    std::set<int> lines;
    std::set<std::string> forms;
    for (const Setting& s : settingsTable()) {
        EXPECT_TRUE(forms.insert(s.form).second) << s.form;
        if (s.kind == SettingKind::password) continue;
        EXPECT_TRUE(lines.insert(s.line).second) << s.form;
        EXPECT_GE(s.line, 2) << s.form;
        EXPECT_EQ(s.kind == SettingKind::flag, s.flag != nullptr) << s.form;
        EXPECT_EQ(s.kind == SettingKind::seconds, s.number != nullptr) << s.form;
        EXPECT_EQ(s.kind == SettingKind::text || s.kind == SettingKind::directory, s.text != nullptr) << s.form;
    }
    EXPECT_EQ(lines.count(1) + lines.count(10) + lines.count(11), 0u);
}

// The result is an index into the string, not a pointer: the last '/' of "/cgi-bin/tervio" is at
// 8.
TEST(Strrchr, Position) { EXPECT_EQ(tvstrrchr("/cgi-bin/tervio", '/'), 8); }

// Only &, <, > and the double quote are replaced; the apostrophe passes unchanged.
TEST(HtmlEsc, EscapesTheFour) {
    EXPECT_EQ(htmlEsc("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
}

// Every row is judged at the same now, 1'000'000'000: a start one second later gives "W", and for
// druh 3 an ukoncit equal to now gives "DD" or "$D" while 2'000'000'000 does not.
TEST(State, Codes) {
    const int64_t now = 1'000'000'000;
    struct Case {
        int32_t start; uint8_t druh; uint32_t ukoncit, zobr, klik; uint8_t vaha, vypnout;
        uint32_t maxDen, dnes; const char* code;
    } cases[] = {
        {0, 2, 100, 0, 100, 5, 1, 0, 0, "DC"},
        {0, 2, 100, 0, 99, 5, 1, 0, 0, "D!"},
        {0, 1, 10, 10, 0, 5, 1, 0, 0, "DR"},
        {0, 3, 1'000'000'000, 0, 0, 5, 1, 0, 0, "DD"},
        {1'000'000'001, 1, 10, 10, 0, 0, 0, 0, 0, "W"},
        {0, 1, 10, 10, 0, 0, 0, 0, 0, "S0"},
        {0, 1, 10, 10, 0, 5, 0, 0, 0, "$R"},
        {0, 2, 10, 0, 10, 5, 0, 0, 0, "$C"},
        {0, 3, 1'000'000'000, 0, 0, 5, 0, 0, 0, "$D"},
        {0, 1, 1000, 0, 0, 5, 0, 50, 50, "S5"},
        {0, 3, 2'000'000'000, 0, 0, 5, 0, 50, 50, "A5"},
        {0, 1, 1000, 0, 0, 5, 0, 0, 50, "A5"},
        {0, 1, 1000, 0, 0, 9, 0, 0, 0, "A9"},
        {0, 1, 1000, 0, 0, 5, 2, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Five bytes hold the longest code of these rows, two characters, with room to spare for
        // the NUL.
        char code[5];
        tvStavKampaneAt(code, now, c.start, c.druh, c.ukoncit, c.zobr, c.klik, c.vaha, c.vypnout,
                        c.maxDen, c.dnes);
        EXPECT_STREQ(code, c.code) << c.code;
    }
}

// The index is 1-based over non-empty lines: 2 picks "b.gif" past the blank line, 3 is beyond the
// count of 2 and leaves out untouched, and only '\n' splits, so "a\r\nb" gives "a\r".
TEST(BannerPick, CountsNonEmptyEntries) {
    char out[KAMPAN_BIG] = "unchanged";
    EXPECT_EQ(tvPocetBaneru("a.gif\n\nb.gif\n", out, 2), 2);
    EXPECT_STREQ(out, "b.gif");
    std::snprintf(out, sizeof out, "unchanged");
    EXPECT_EQ(tvPocetBaneru("a.gif\n\nb.gif\n", out, 3), 2);
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(tvPocetBaneru("", out, 0), 0);
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(tvPocetBaneru("a\r\nb", out, 1), 2);
    EXPECT_STREQ(out, "a\r");
    // Index 0 does not mean the first entry: fifty calls are only checked to land on one of the
    // three, whichever it picks.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(tvPocetBaneru("x\ny\nz", out, 0), 3);
        EXPECT_TRUE(!std::strcmp(out, "x") || !std::strcmp(out, "y") || !std::strcmp(out, "z"));
    }
}

// 43200 seconds are twelve hours, so the day number turns from 0 to 1 at noon of the first epoch
// day.
TEST(JakyDen, ChangesAtNoon) {
    EXPECT_EQ(JakyDen(43199), 0);
    EXPECT_EQ(JakyDen(43200), 1);
}

// The cookie form spells the weekday in full, the month as three letters and ends with GMT.
TEST(CookieDatum, Epoch) {
    EXPECT_EQ(cookieDatum(0), "Thursday, 01-Jan-1970 00:00:00 GMT");
}

// A temporary's name is ".tmp." plus the target's file name plus a dot and six characters; only
// old files of exactly that shape, or of the bare ".tmp." plus six shape, are removed, with the
// age limit passed by 60 seconds either way.
TEST(AtomicFile, RewriteRemovesStaleTemporariesOfItsTargetOnly) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tv_atomic_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string prefix = atomicTempPrefix((dir / "list.dat").string());
    EXPECT_EQ(prefix, ".tmp.list.dat.");
    const auto old = fs::file_time_type::clock::now() - std::chrono::seconds(ATOMIC_TEMP_MAX_AGE_SECONDS + 60);
    const auto recent = fs::file_time_type::clock::now() - std::chrono::seconds(ATOMIC_TEMP_MAX_AGE_SECONDS - 60);
    struct {
        std::string name;
        bool old;
        bool removed;
    } cases[] = {
        {prefix + "Ab12Cd", true, true},
        {prefix + "Zz99Yy", false, false},        // a rewrite that may still run
        {".tmp.Qw12Er", true, true},               // the former names, without target
        {".tmp.other.dat.Ab12Cd", true, false},    // another target's
        {prefix + "Ab12Cd.keep", true, false},     // not a temporary name
        {"list.dat.Ab12Cd", true, false},
    };
    for (const auto& c : cases) {
        std::ofstream(dir / c.name) << "left over";
        fs::last_write_time(dir / c.name, c.old ? old : recent);
    }
    {
        // The stale temporaries are already gone once the constructor returns: the count below
        // would be 2 if the old prefix file were still there.
        AtomicFile f((dir / "list.dat").string());
        ASSERT_TRUE(f.ok());
        // The open temporary file: the prefix and six characters, none of the left-overs.
        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6 && name != prefix + "Zz99Yy")
                ++temporaries;
        }
        EXPECT_EQ(temporaries, 1);
        std::fputs("new\n", f.get());
        // commit puts the temporary in place of list.dat, read back as "new" below.
        ASSERT_TRUE(f.commit());
    }
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    std::ifstream in(dir / "list.dat");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "new");
    fs::remove_all(dir);
}

// The one nonssi.log parser reads the usual line in place and every other
// shape as a split at runs of TABs with strtol's time would.
TEST(NonSsiLine, SplitsEveryShapeAsRunsOfTabs) {
    // The time is strtol's long cut to an int: 4294967297 is 2^32 + 1 and gives 1, and the
    // overflowing number saturates to LONG_MAX, whose low 32 bits give -1. A NUL byte ends the
    // line, so "ab\0cd" leaves "ab" and a leading NUL leaves everything empty.
    struct Case {
        std::string line;
        int time;
        const char *address, *campaign, *page;
    };
    const Case cases[] = {
        {"1700000000\t1.2.3.4\tcamp\tpage", 1700000000, "1.2.3.4", "camp", "page"},
        {"\t\t12\t\ta\t\t\tb\tc\td", 12, "a", "b", "c"},
        {"100\t1.2.3.4\t\tpage", 100, "1.2.3.4", "page", ""},
        {"42", 42, "", "", ""},
        {"", 0, "", "", ""},
        {"x7\ta", 0, "a", "", ""},
        {"7x\ta", 7, "a", "", ""},
        {" +5\ta", 5, "a", "", ""},
        {"-5\ta", -5, "a", "", ""},
        {"4294967297\ta", 1, "a", "", ""},  // cut to an int as strtol's long is
        {"99999999999999999999\ta", -1, "a", "", ""},
        {std::string("9\tab\0cd\te", 10), 9, "ab", "", ""},
        {std::string("\0" "9\ta", 4), 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const NonSsiLine l(c.line);
        EXPECT_EQ(l.time(), c.time);
        EXPECT_EQ(l.address(), c.address);
        EXPECT_EQ(l.campaign(), c.campaign);
        EXPECT_EQ(l.page(), c.page);
    }
}

// The held answer: nothing leaves before the hold is full or released, so a
// late failure can drop the page; past the hold the page has begun to leave.
TEST(HeldAnswer, DroppedWhileHeldSentWhenReleasedOrFull) {
    struct Case {
        std::size_t hold, written;
        bool droppable;
    } cases[] = {{1u << 20, 300000, true}, {4096, 10000, false}};
    // 300000 bytes stay below a 1 MiB hold and can be dropped; 10000 bytes pass a 4096-byte hold,
    // so the page has begun to leave and both it and the error page arrive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        FILE* sink = std::tmpfile();
        ASSERT_TRUE(sink);
        // cgiOut is swapped for a temporary file and put back at the end, so later tests keep
        // their stream.
        FILE* before = cgiOut;
        cgiOut = sink;
        cgiHoldAnswer(c.hold);
        const std::string page(c.written, 'p');
        std::fwrite(page.data(), 1, page.size(), cgiOut);
        EXPECT_EQ(cgiDiscardAnswer(), c.droppable);
        std::fputs("error page", cgiOut);
        cgiReleaseAnswer();
        // After the release, cgiOut is the sink again, whatever it was while the answer was held.
        EXPECT_EQ(cgiOut, sink);
        std::fflush(sink);
        // Flushed and rewound so the bytes that reached the file can be read back from the start.
        std::rewind(sink);
        std::string sent;
        for (int ch; (ch = std::fgetc(sink)) != EOF;) sent += static_cast<char>(ch);
        EXPECT_EQ(sent, c.droppable ? "error page" : page + "error page");
        std::fclose(sink);
        cgiOut = before;
    }
}
