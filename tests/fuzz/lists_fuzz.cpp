// The classification lists over the input as zony.dat: counting by name,
// the options, an unchanged rewrite (every line back as it was) and the
// zone login test, which must find a well-formed first line.
#include <cstring>
#include <string>
#include <string_view>

#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/cgi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A zone's name: the text before the first tab of the line's first 254 bytes.
std::string_view keyOf(std::string_view line) {
    line = line.substr(0, 254);
    return line.substr(0, line.find('\t'));
}

std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        fuzz::dataDir();
        return cgiOut = std::fopen("/dev/null", "w");
    }();
    (void)sink;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string path = fuzz::writeDataFile("zony.dat", data, size);
    std::vector<std::string_view> lines = fuzz::splitLines(text);

    for (std::string_view key : {lines.empty() ? std::string_view() : keyOf(lines[0]), std::string_view()}) {
        int expected = 0;
        for (std::string_view line : lines) expected += keyOf(line) == key;
        FUZZ_CHECK(listCount(ZONES_LIST, std::string(key)) == expected);
    }
    listOptions(ZONES_LIST);
    tvFrZonyPocet(lines.empty() ? "" : std::string(keyOf(lines[0])).c_str());

    if (!lines.empty()) {
        std::string_view first = lines[0];
        std::size_t tab = first.find('\t');
        if (tab != std::string_view::npos && tab > 0 && tab + 1 < first.size() && first.size() <= 254 &&
            first.find('\0') == std::string_view::npos && first.find('\t', tab + 1) == std::string_view::npos) {
            std::string name(first.substr(0, tab)), digest(first.substr(tab + 1));
            if (name != "administrator") FUZZ_CHECK(kontrolaHesla(digest.c_str(), name.c_str()) == 0);
        }
    }

    listRewrite(ZONES_LIST, [](std::string&, const ListEntry&) { return true; });
    std::string expected;
    for (std::string_view line : lines) (expected += line) += '\n';
    FUZZ_CHECK(readFile(path) == expected);
    return 0;
}
