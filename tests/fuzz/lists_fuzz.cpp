// The classification lists over the input as zony.dat: counting by name,
// the options, an unchanged rewrite (every line back as it was) and the
// zone login test, which must find a well-formed first line.
#include <cstring>
#include <string>
#include <string_view>

#include "admin/front/password_hash.h"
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

    // The first line's stored field, typed as a password: the zone logs in
    // exactly when a line of its name holds a hash or digest of it.
    auto plain = [](std::string_view line) {
        const std::size_t tab = line.find('\t');
        return tab != std::string_view::npos && tab > 0 && tab + 1 < line.size() && line.size() <= 254 &&
               line.find('\0') == std::string_view::npos && line.find('\t', tab + 1) == std::string_view::npos;
    };
    if (!lines.empty() && plain(lines[0])) {
        std::string_view first = lines[0];
        const std::size_t tab = first.find('\t');
        std::string name(first.substr(0, tab)), password(first.substr(tab + 1));
        bool decidable = name != "administrator", matches = false;
        for (std::string_view line : lines) {
            if (keyOf(line) != name) continue;
            if (!plain(line)) decidable = false;
            else matches = matches || passwordMatches(password.c_str(), line.substr(line.find('\t') + 1));
        }
        if (decidable) FUZZ_CHECK((kontrolaHesla(password.c_str(), name.c_str()) == 0) == matches);
    }

    listRewrite(ZONES_LIST, [](std::string&, const ListEntry&) { return true; });
    std::string expected;
    for (std::string_view line : lines) (expected += line) += '\n';
    FUZZ_CHECK(readFile(path) == expected);
    return 0;
}
