// The hit log: the line splitter on the input as one line (the copying and
// the viewing splitter must agree, every text within its field's width),
// and the window reader on the input as a file, which must hand out exactly
// the lines of the file whatever the window boundaries cut.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/stats/stats.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void checkText(std::string_view view, const char* copy, std::size_t width) {
    FUZZ_CHECK(view.size() < width);
    FUZZ_CHECK(view.find('\0') == std::string_view::npos);
    FUZZ_CHECK(view.find('\t') == std::string_view::npos);
    FUZZ_CHECK(::strnlen(copy, width) < width);
    FUZZ_CHECK(view == std::string_view(copy));
}

void splitLine(std::string_view line, int fields) {
    LogPohled view;
    tvLogRozdel(line, view, fields);
    LogZaznam entry;
    std::memset(&entry, 0x7f, sizeof entry);
    tvLogRadek(line, entry, fields);
    FUZZ_CHECK(view.Cas == entry.Cas);
    FUZZ_CHECK(view.Typ == entry.Typ);
    FUZZ_CHECK(view.Cislo == entry.Cislo);
    checkText(view.Adresa, entry.Adresa, sizeof entry.Adresa);
    checkText(view.Banner, entry.Banner, sizeof entry.Banner);
    checkText(view.Stranka, entry.Stranka, sizeof entry.Stranka);
    checkText(view.Doba, entry.Doba, sizeof entry.Doba);
    checkText(view.Referer, entry.Referer, sizeof entry.Referer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    splitLine(text, 8);
    splitLine(text, size ? 1 + data[0] % 8 : 8);

    std::string path = fuzz::writeDataFile("fuzz.hit", data, size);
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<std::string_view> expected = fuzz::splitLines(text);
    for (std::size_t window : {page, 2 * page}) {
        LogReader reader(path, window);
        FUZZ_CHECK(reader.opened());
        std::string_view line;
        std::size_t n = 0;
        while (reader.next(line)) {
            FUZZ_CHECK(n < expected.size());
            FUZZ_CHECK(line == expected[n]);
            splitLine(line, 2);
            ++n;
        }
        FUZZ_CHECK(n == expected.size());
    }
    return 0;
}
