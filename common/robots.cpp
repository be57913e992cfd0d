#include "common/robots.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

// Headless Chromium is left out on purpose: it is how sites test themselves
// (and the browser test of this program), and it says "HeadlessChrome".
const char* const DEFAULT_ROBOTS =
    "# User agents that are not counted: one pattern a line, matched\n"
    "# anywhere in the User-Agent header, capitals or not. Lines starting\n"
    "# with # are comments. Delete this file to count every visitor.\n"
    "bot\n"
    "crawl\n"
    "spider\n"
    "slurp\n"
    "archiver\n"
    "curl/\n"
    "wget/\n"
    "libwww-perl\n"
    "python-requests\n"
    "python-urllib\n"
    "go-http-client\n"
    "java/\n"
    "okhttp\n"
    "facebookexternalhit\n"
    "preview\n"
    "monitor\n"
    "pingdom\n"
    "feedfetcher\n"
    "mediapartners\n";

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool containsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && lower(text[at + i]) == lower(part[i])) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

}  // namespace

bool matchesRobotList(std::string_view patterns, std::string_view userAgent) {
    while (!patterns.empty()) {
        std::size_t end = patterns.find('\n');
        std::string_view line = patterns.substr(0, end);
        patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (containsNoCase(userAgent, line)) return true;
    }
    return false;
}

namespace {

// The list as last read, kept by a long-lived process while the file is
// the same and unchanged (one stat a request instead of reading it).
struct KeptList {
    std::string path;
    FileStamp stamp;
    std::string patterns;
};

}  // namespace

bool tvJeRobot() {
    static KeptList kept;
    const std::string path = std::string(tvIniPathData) + ROBOTS_FILE;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        kept = KeptList{};
        return false;
    }
    if (path != kept.path || !kept.stamp.settled() || !kept.stamp.same(FileStamp::of(st))) {
        FilePtr f = openFile(path, "r");
        if (!f) return false;
        kept = KeptList{};
        std::string line;
        while (readLine(f.get(), line)) kept.patterns += line + "\n";
        if (::fstat(::fileno(f.get()), &st) == 0 && !std::ferror(f.get())) {
            kept.path = path;
            kept.stamp = FileStamp::of(st);
        }
    }
    return matchesRobotList(kept.patterns, tvReadEnv("HTTP_USER_AGENT"));
}

bool writeDefaultRobots(const std::string& dataDir) {
    const std::string path = dataDir + ROBOTS_FILE;
    if (tvFileExist(path)) return true;
    AtomicFile out(path);
    if (!out.ok()) return false;
    std::fputs(DEFAULT_ROBOTS, out.get());
    return out.commit();
}
