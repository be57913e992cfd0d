#include "click/nonssi.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/nonssi_log.h"
#include "common/read_only_map.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// A line counts with at most this many characters (the rest of a longer
// line is not split into further entries).
constexpr std::size_t LINE_KEEP = 254;
// The campaign buffer of a split, terminator included.
constexpr std::size_t CAMPAIGN_SIZE = 52;

std::size_t fileSize(FILE* f) {
    struct stat st{};
    if (::fstat(::fileno(f), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

}  // namespace

Status tvNonSsiHledej(const char* address, char* campaign, std::size_t size, unsigned& stale) {
    std::string path = nonSsiPath();
    FilePtr f = openFile(path, "r");
    if (!f) return Status::Error("Not open file", path);
    ReadOnlyMap log(::fileno(f.get()), fileSize(f.get()), false);

    const int64_t now = std::time(nullptr);
    std::string_view visitor(address);
    // A field never holds a TAB, so such an address matches nothing.
    const bool canMatch = visitor.find('\t') == std::string_view::npos;
    stale = 0;
    int newest = 0;
    forEachLine(log.view(), [&](std::string_view text) {
        NonSsiLine line(text.substr(0, LINE_KEEP));
        if (line.time() + NONSSI_MAX_AGE < now) ++stale;
        if (line.time() > newest && canMatch && line.address() == visitor) {
            newest = line.time();
            // An empty view may carry no pointer at all (a field cut short by a NUL).
            std::string_view c = line.campaign().substr(0, CAMPAIGN_SIZE - 1).substr(0, size - 1);
            if (!c.empty()) std::memcpy(campaign, c.data(), c.size());
            campaign[c.size()] = '\0';
        }
    });
    return Status::OK();
}

void tvNonSsiProrezej() { pruneNonSsiLog(NonSsiPrune::whenManyStale); }
