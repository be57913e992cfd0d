// nonssi.log: one line split by tvNonSsiRadek into small buffers, and the
// lookup of a visitor's campaign over the input as the whole log. Whatever
// the log holds, the campaign comes back terminated within its buffer, and
// the one parser splits as strtok and strtol do.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "click/nonssi.h"
#include "common/nonssi_log.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The split in its plainest form: runs of TABs separate, strtol reads the time.
int referenceSplit(char* line, std::string (&fields)[3]) {
    int t = 0, n = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(line, "\t", &save); piece && n < 4; piece = strtok_r(nullptr, "\t", &save), ++n) {
        if (n == 0) t = static_cast<int>(std::strtol(piece, nullptr, 10));
        else fields[n - 1] = piece;
    }
    return t;
}

void splitLine(const uint8_t* data, size_t size) {
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    char address[16], campaign[8], page[4];
    std::memset(address, 0x7f, sizeof address);
    std::memset(campaign, 0x7f, sizeof campaign);
    std::memset(page, 0x7f, sizeof page);
    std::vector<char> copy = line;
    if (copy.size() > 1 && copy[copy.size() - 2] == '\n') copy[copy.size() - 2] = '\0';
    std::string expected[3];
    const int t = referenceSplit(copy.data(), expected);
    FUZZ_CHECK(tvNonSsiRadek(line.data(), address, sizeof address, campaign, sizeof campaign, page, sizeof page) == t);
    FUZZ_CHECK(expected[0].substr(0, sizeof address - 1) == address);
    FUZZ_CHECK(expected[1].substr(0, sizeof campaign - 1) == campaign);
    FUZZ_CHECK(expected[2].substr(0, sizeof page - 1) == page);
    FUZZ_CHECK(::strnlen(address, sizeof address) < sizeof address);
    FUZZ_CHECK(::strnlen(campaign, sizeof campaign) < sizeof campaign);
    FUZZ_CHECK(::strnlen(page, sizeof page) < sizeof page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    splitLine(data, end ? static_cast<size_t>(end - data) : size);

    fuzz::writeDataFile("nonssi.log", data, size);
    for (const char* address : {"127.0.0.1", "10.0.0.2", ""}) {
        char campaign[12];
        std::memset(campaign, 0x7f, sizeof campaign);
        campaign[0] = '\0';
        unsigned stale = 0;
        // The log exists: nothing here fails.
        FUZZ_CHECK(tvNonSsiHledej(address, campaign, sizeof campaign, stale).ok());
        FUZZ_CHECK(::strnlen(campaign, sizeof campaign) < sizeof campaign);
    }
    return 0;
}
