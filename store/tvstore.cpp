// tvstore: moves an installation's campaign records into the shared store
// and back. Run in the instance directory, with the store's address in
// tervio.conf (line 16) or TERVIO_STORE.
//   tvstore import   kampane.dat -> the store (its records are replaced)
//   tvstore export   the store -> kampane.dat (replaced at once)
// Lists and hit logs stay files; a round trip gives the same bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/atomic_file.h"
#include "common/kampan.h"
#include "common/redis_store.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

int fail(const std::string& message, const std::string& detail) {
    std::fprintf(stderr, "tvstore: %s %s\n", message.c_str(), detail.c_str());
    return 1;
}

int importRecords(RedisCampaignStore& store) {
    FilePtr f = openFile(kampanPath(), "rb");
    if (!f) return fail("cannot read", kampanPath());
    std::string bytes;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, n);
    if (std::ferror(f.get())) return fail("cannot read", kampanPath());
    if (bytes.size() % KAMPAN_SIZE != 0) return fail("not whole records:", kampanPath());
    Status s = store.replaceAll(bytes);
    if (!s.ok()) return fail(s.message(), s.detail());
    std::printf("%zu\n", bytes.size() / KAMPAN_SIZE);
    return 0;
}

int exportRecords(RedisCampaignStore& store) {
    std::string bytes;
    Status s = store.readAll(bytes);
    if (!s.ok()) return fail(s.message(), s.detail());
    AtomicFile out(kampanPath());
    if (!out.ok() || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() || !out.commit())
        return fail("cannot write", kampanPath());
    std::printf("%zu\n", bytes.size() / KAMPAN_SIZE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "import") != 0 && std::strcmp(argv[1], "export") != 0)) {
        std::fprintf(stderr, "usage: tvstore import|export\n");
        return 2;
    }
    if (!tvReadConf2()) return fail("not found:", CONF_FILE);
    const std::string address = storeAddress();
    if (address.empty()) return fail("no store configured", "(tervio.conf line 16 or TERVIO_STORE)");
    RedisCampaignStore store;
    store.use(address);
    return std::strcmp(argv[1], "import") == 0 ? importRecords(store) : exportRecords(store);
}
