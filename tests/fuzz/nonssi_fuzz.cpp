// nonssi.log: one line split by tvNonSsiRadek into small buffers, and the
// lookup of a visitor's campaign over the input as the whole log. Whatever
// the log holds, the campaign comes back terminated within its buffer.
#include <cstring>
#include <string>
#include <vector>

#include "click/nonssi.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void splitLine(const uint8_t* data, size_t size) {
    std::vector<char> line(data, data + size);
    line.push_back('\0');
    char address[16], campaign[8], page[4];
    std::memset(address, 0x7f, sizeof address);
    std::memset(campaign, 0x7f, sizeof campaign);
    std::memset(page, 0x7f, sizeof page);
    tvNonSsiRadek(line.data(), address, sizeof address, campaign, sizeof campaign, page, sizeof page);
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
        try {
            tvNonSsiHledej(address, campaign, sizeof campaign);
        } catch (const fuzz::FatalStop&) {
            FUZZ_CHECK(false);  // the log exists: nothing here is fatal
        }
        FUZZ_CHECK(::strnlen(campaign, sizeof campaign) < sizeof campaign);
    }
    return 0;
}
