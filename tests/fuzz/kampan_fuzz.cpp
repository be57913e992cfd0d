// kampane.dat from the input: the sequential record reader hands out every
// whole record and stops at a short piece; the name search finds the first
// record whose name equals the one asked for, as a plain scan does.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>

#include "common/kampan.h"
#include "common/kampan_find.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The name as the record is read: a stored name without a terminator loses
// its last byte.
std::string nameOf(const Kampan& k) { return std::string(k.nazev, ::strnlen(k.nazev, sizeof k.nazev - 1)); }

// The record as read: the stored bytes, except that every text field ends
// within its width (a damaged record must not run into the next field).
void checkRead(const Kampan& k, const uint8_t* stored) {
    const char* texts[] = {k.nazev, k.zona, k.skupina, k.oblast, k.UrlSite, k.UrlBanners, k.SSIAlt,
                           k.SSIText, k.SSIPredT, k.SSIZaT, k.SSIRawMode, k.poznamka, k.email};
    const std::size_t widths[] = {sizeof k.nazev, sizeof k.zona, sizeof k.skupina, sizeof k.oblast,
                                  sizeof k.UrlSite, sizeof k.UrlBanners, sizeof k.SSIAlt, sizeof k.SSIText,
                                  sizeof k.SSIPredT, sizeof k.SSIZaT, sizeof k.SSIRawMode, sizeof k.poznamka,
                                  sizeof k.email};
    for (std::size_t i = 0; i < std::size(texts); ++i) FUZZ_CHECK(::strnlen(texts[i], widths[i]) < widths[i]);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&k);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < sizeof k; ++i) {
        if (bytes[i] == stored[i]) continue;
        FUZZ_CHECK(bytes[i] == 0);
        ++changed;
    }
    FUZZ_CHECK(changed <= std::size(texts));
}

long scan(const uint8_t* data, long records, const std::string& name) {
    if (name.empty()) return -1;
    for (long i = 0; i < records; ++i) {
        Kampan k;
        std::memcpy(&k, data + i * sizeof(Kampan), sizeof k);
        if (nameOf(k) == name) return i;
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::writeDataFile("kampane.dat", data, size);
    const long records = static_cast<long>(size / sizeof(Kampan));

    FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    Kampan k;
    long n = 0;
    std::string first, last;
    while (readKampan(f, k)) {
        checkRead(k, data + n * sizeof(Kampan));
        if (n == 0) first = nameOf(k);
        last = nameOf(k);
        ++n;
    }
    std::fclose(f);
    FUZZ_CHECK(n == records);

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    for (const std::string& name : {first, last, std::string("x"), std::string()}) {
        long found = findKampan(fd, name.c_str());
        FUZZ_CHECK(found == scan(data, records, name.c_str()));
        if (found >= 0) {
            FUZZ_CHECK(readKampanAt(fd, found, k));
            FUZZ_CHECK(nameOf(k) == name.c_str());
        }
    }
    FUZZ_CHECK(!readKampanAt(fd, records, k));
    ::close(fd);
    return 0;
}
