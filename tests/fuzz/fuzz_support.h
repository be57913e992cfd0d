// What the harnesses share: a private data directory and the input written
// as one of its files. Library code returns its failures, so a harness sees
// every one (libFuzzer would count an exit as a finding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/services.h"
#include "common/settings.h"

namespace fuzz {

// Makes a fresh directory the data directory (once per process).
inline const std::string& dataDir() {
    static const std::string dir = [] {
        // Under TMPDIR, which the runner removes afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tervio-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        std::string d = tmpl + "/";
        copyText(tvIniPathData, sizeof tvIniPathData, d.c_str());
        return d;
    }();
    return dir;
}

// Replaces data-directory file `name` by the input; returns its path.
inline std::string writeDataFile(const char* name, const uint8_t* data, std::size_t size) {
    std::string path = dataDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path;
}

// The lines of a text as the programs' line readers must see them: split at
// "\n", a last line without one is still a line.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A finding: libFuzzer keeps the input that led here.
#define FUZZ_CHECK(cond)                                                         \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                        \
        }                                                                        \
    } while (0)

}  // namespace fuzz
