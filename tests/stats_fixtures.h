// Shared by the statistics tests: hit-log lines, an instance with two
// campaigns, the rows of the daily table and readers of the graph image.
#pragma once

#include <gd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "admin/front/session.h"
#include "common/services.h"
#include "common/settings.h"
#include "tests/harness.h"

using namespace tvtest;

namespace statstest {

// Dates are compared with what the program writes under TZ=UTC.
const bool utc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

const int64_t NOW = static_cast<int64_t>(std::time(nullptr));
const int64_t DAY = 86400;

// A hit-log line as the writers produce it.
inline std::string hit(int64_t time, char type, const std::string& page = "p1", const std::string& referer = "",
                const std::string& address = "10.0.0.1") {
    return std::to_string(time) + "\t" + type + "\t" + address + "\t-\t0\t" + page + "\t0.010000 s\t" +
           referer + "\n";
}

inline std::string repeat(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// An instance with two campaigns in two zones and the zone owner "north"
// (password "pw").
struct Stats : ::testing::Test {
    Instance in;
    Stats() {
        in.init();
        in.writeRecords({makeKampan("spring", "north"), makeKampan("autumn", "south")});
        in.writeFile(in.dataFile("zony.dat"), "north\t" + zakodHeslo2("pw") + "\nsouth\t" + zakodHeslo2("x") + "\n");
    }
    void log(const std::string& content, const std::string& campaign = "spring") {
        in.writeFile(in.dataFile(campaign + ".hit"), content);
    }
    CgiResult page(const std::string& form, const std::string& days, const std::string& campaign = "spring") {
        return in.asAdmin(form, {{"kampanLog", campaign}, {"KolikDnuZpet", days}});
    }
    CgiResult asZone(const std::string& form, const std::string& campaign, const std::string& zone = "north",
                     const std::string& password = "pw") {
        return in.admin({{"kampanLog", campaign}, {"KolikDnuZpet", "30"}, {"tvHideForm", form},
                         {"tvHideUser", zone}, {"tvHidePass", in.token(zone, password)}});
    }
    // The graph image as the daily page's address asks for it: with the
    // token that page gives it, made here with the instance's secret.
    CgiResult graph(const std::string& query) {
        std::smatch name;
        std::regex_search(query, name, std::regex("tvgr_k=([^&]*)"));
        copyText(tvIniPathData, sizeof tvIniPathData, (in.data().string() + "/").c_str());
        return in.run(tervioBin(), {{"QUERY_STRING", query + "&tvgr_t=" + graphToken(name[1].str())}});
    }
};

// The rows of the daily table: date, displays, clicks, percentage cell.
struct DayRow {
    std::string date, displays, clicks, ratio;
};
inline std::vector<DayRow> dayRows(const std::string& out) {
    static const std::regex row(
        "<tr align=\"center\">\n<td>([^<]*)</td>\n<td>([^<]*)</td>\n<td>([^<]*)</td>\n<td>([^<]*)</td>\n</tr>\n\n");
    std::vector<DayRow> rows;
    for (std::sregex_iterator it(out.begin(), out.end(), row), end; it != end; ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    return rows;
}



struct ImageDestroyer {
    void operator()(gdImagePtr im) const { gdImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<gdImage, ImageDestroyer>;

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
const Rgb GREEN{0, 204, 0}, LIGHT{194, 194, 194}, BACKGROUND{245, 245, 245}, BLACK{0, 0, 0};

inline Rgb at(gdImagePtr im, int x, int y) {
    int c = gdImageGetPixel(im, x, y);
    return {gdImageRed(im, c), gdImageGreen(im, c), gdImageBlue(im, c)};
}

inline ImagePtr decode(const CgiResult& r) {
    std::string gif = r.body();
    return ImagePtr(gdImageCreateFromGifPtr(static_cast<int>(gif.size()), gif.data()));
}

// Whether the text is drawn in black at (x, y): the black pixels of the
// text's box, one character wider, are exactly those of the text alone.
inline bool drawn(gdImagePtr im, gdFontPtr font, int x, int y, const std::string& text) {
    ImagePtr ref(gdImageCreate(485, 150));
    gdImageColorAllocate(ref.get(), 255, 255, 255);
    int ink = gdImageColorAllocate(ref.get(), 0, 0, 0);
    gdImageString(ref.get(), font, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(text.c_str())), ink);
    int right = std::min(483, x + font->w * static_cast<int>(text.size() + 1));
    for (int py = y; py < y + font->h; ++py)
        for (int px = x; px < right; ++px)
            if ((at(im, px, py) == BLACK) != (at(ref.get(), px, py) == BLACK)) return false;
    return true;
}

// Columns that hold green anywhere in the plot.
inline std::vector<int> greenColumns(gdImagePtr im) {
    std::vector<int> cols;
    for (int x = 0; x < 485; ++x)
        for (int y = 0; y < 150; ++y)
            if (at(im, x, y) == GREEN) {
                cols.push_back(x);
                break;
            }
    return cols;
}

inline std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace statstest

using namespace statstest;
