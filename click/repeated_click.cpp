#include "click/repeated_click.h"

#include <sys/stat.h>

#include <cstdlib>

#include "common/read_only_map.h"
#include "common/services.h"
#include "common/stdio_file.h"

namespace {

// Lines this much older than the window may still stand after a newer one.
constexpr int64_t SLACK_SECONDS = 5;

// Field n (0-based) of a TAB-separated line, "" when it has fewer.
std::string_view field(std::string_view line, int n) {
    for (; n > 0; --n) {
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return {};
        line.remove_prefix(tab + 1);
    }
    return line.substr(0, line.find('\t'));
}

int64_t timeOf(std::string_view line) {
    int64_t t = 0;
    for (char c : field(line, 0)) {
        if (c < '0' || c > '9' || t > 1'000'000'000'000) break;
        t = t * 10 + (c - '0');
    }
    return t;
}

}  // namespace

bool tvOpakovanyKlik(const std::string& path, std::string_view address, int64_t now, long window) {
    FilePtr f = openFile(path, "r");
    if (!f) return false;
    struct stat st{};
    if (::fstat(::fileno(f.get()), &st) != 0 || st.st_size <= 0) return false;
    ReadOnlyMap map(::fileno(f.get()), static_cast<std::size_t>(st.st_size), true);
    std::string_view text = map.view();
    // The address as the click line holds it.
    const std::string logged = logField(std::string(address).c_str());
    while (!text.empty()) {
        if (text.back() == '\n') text.remove_suffix(1);
        std::size_t start = text.rfind('\n');
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = text.substr(start);
        text = text.substr(0, start);
        if (line.empty()) continue;
        const int64_t t = timeOf(line);
        if (t + window + SLACK_SECONDS < now) break;
        if (t + window >= now && field(line, 1) == "C" && field(line, 2) == logged) return true;
    }
    return false;
}
