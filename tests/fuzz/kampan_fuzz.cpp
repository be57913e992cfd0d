// kampane.dat from the input: the store's scan hands out every whole record
// and stops at a short piece; its find gives the first record whose name
// equals the one asked for, as a plain scan does.
#include <cstring>
#include <iterator>
#include <string>

#include "common/campaign_store.h"
#include "common/kampan.h"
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

    CampaignStore& store = campaignStore();
    long n = 0;
    std::string first, last;
    FUZZ_CHECK(store.scan([&](const Kampan& k) {
        checkRead(k, data + n * sizeof(Kampan));
        if (n == 0) first = nameOf(k);
        last = nameOf(k);
        ++n;
    }).ok());
    FUZZ_CHECK(n == records);

    for (const std::string& name : {first, last, std::string("x"), std::string()}) {
        const long expected = scan(data, records, name);
        Kampan k;
        Status s = store.find(name, k);
        FUZZ_CHECK(s.ok() == (expected >= 0));
        FUZZ_CHECK(s.ok() || s.isNotFound());
        if (s.ok()) {
            checkRead(k, data + expected * sizeof(Kampan));
            FUZZ_CHECK(nameOf(k) == name);
        }
    }
    return 0;
}
