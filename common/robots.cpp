/*
 * Turns the robots list into lower-case patterns and matches them against the request's User-Agent
 * as whole words. tvJeRobot prefers the shared store's list; otherwise it keeps the file's parsed
 * list in a static and rereads the file only when its path or stamp changes. Both readers pass the
 * text through robotListText, so a list left as an older release wrote it acts as the current
 * default.
 */
#include "common/robots.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/shared_lists.h"
#include "common/stdio_file.h"

// Headless Chromium is left out on purpose: it is how sites test themselves
// (and the browser test of this program), and it says "HeadlessChrome".
const char* const DEFAULT_ROBOTS =
    "# User agents that are not counted: one pattern a line, capitals or not,\n"
    "# matched as whole words of the User-Agent header (\"bot\" is not found\n"
    "# in \"Googlebot\": name robots in full). Lines starting with # are\n"
    "# comments. Delete this file to count every visitor.\n"
    "# Search engines\n"
    "googlebot\ngoogleother\ngoogle-inspectiontool\nadsbot-google\nmediapartners-google\nfeedfetcher-google\n"
    "storebot-google\nbingbot\nbingpreview\nmsnbot\nslurp\nduckduckbot\nbaiduspider\nyandexbot\n"
    "yandeximages\nseznambot\napplebot\npetalbot\nexabot\nqwantbot\nsogou\n"
    "# Search engine optimisation and archives\n"
    "ahrefsbot\nsemrushbot\nmj12bot\ndotbot\nrogerbot\nblexbot\ndataforseobot\nserpstatbot\nia_archiver\n"
    "archive.org_bot\n"
    "# Language models\n"
    "gptbot\nchatgpt-user\noai-searchbot\nclaudebot\nccbot\nbytespider\namazonbot\nperplexitybot\n"
    "meta-externalagent\n"
    "# Link previews\n"
    "facebookexternalhit\nfacebookbot\ntwitterbot\nlinkedinbot\nslackbot\nslack-imgproxy\ndiscordbot\n"
    "telegrambot\nwhatsapp\npinterestbot\nskypeuripreview\nembedly\n"
    "# Monitors\n"
    "pingdom\nuptimerobot\nstatuscake\nsite24x7\n"
    "# Tools and libraries\n"
    "curl/\nwget/\nlibwww-perl\npython-requests\npython-urllib\npython-httpx\naiohttp\ngo-http-client\n"
    "java/\nokhttp\napache-httpclient\nscrapy\nnode-fetch\naxios/\n"
    "# Words that robots use for themselves\n"
    "bot\nrobot\ncrawler\ncrawl\nspider\narchiver\npreview\nmonitor\nfeedfetcher\n";

namespace {

// The list as the first-run save of older releases wrote it; its patterns
// were found anywhere in the header, so it is read as today's default.
constexpr std::string_view FORMER_DEFAULT_ROBOTS =
    "# User agents that are not counted: one pattern a line, matched\n"
    "# anywhere in the User-Agent header, capitals or not. Lines starting\n"
    "# with # are comments. Delete this file to count every visitor.\n"
    "bot\ncrawl\nspider\nslurp\narchiver\ncurl/\nwget/\nlibwww-perl\npython-requests\npython-urllib\n"
    "go-http-client\njava/\nokhttp\nfacebookexternalhit\npreview\nmonitor\npingdom\nfeedfetcher\n"
    "mediapartners\n";

// The cast to unsigned char keeps bytes past 0x7F from reaching std::tolower as negative values,
// which it does not accept.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Letters and digits make words; bytes past ASCII are letters of some
// encoding.
bool wordByte(char c) {
    // Every byte of 0x80 or more counts as part of a word, so a pattern touching such a byte is
    // not matched there.
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b);
}

}  // namespace

// Each line is cut at '\n' and trimmed of trailing CR, spaces and tabs and of leading spaces and
// tabs; the last line counts even without a final newline.
RobotList::RobotList(std::string_view text) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Blank and comment lines are dropped here, so every stored pattern has at least one byte
        // and matches may read its front and back.
        if (line.empty() || line.front() == '#') continue;
        std::string pattern(line);
        for (char& c : pattern) c = lower(c);
        patterns_.push_back(std::move(pattern));
    }
}

// An edge is checked only when the pattern's own byte there is a word byte. Example: "bot" in
// "googlebot/2.1" is found at 6 after 'e', rejected, and not found again, so there is no match;
// "curl/" ends in '/', so anything may follow it.
bool RobotList::matches(std::string_view userAgent) const {
    if (patterns_.empty() || userAgent.empty()) return false;
    std::string agent(userAgent);
    for (char& c : agent) c = lower(c);
    const std::string_view text(agent);
    for (const std::string& p : patterns_) {
        const bool wordStart = wordByte(p.front()), wordEnd = wordByte(p.back());
        // Searching again from at + 1 tries overlapping occurrences, so a rejected first hit does
        // not hide a later whole-word one.
        for (std::size_t at = text.find(p); at != std::string_view::npos; at = text.find(p, at + 1)) {
            const std::size_t after = at + p.size();
            if (wordStart && at > 0 && wordByte(text[at - 1])) continue;
            if (wordEnd && after < text.size() && wordByte(text[after])) continue;
            return true;
        }
    }
    return false;
}

bool matchesRobotList(std::string_view patterns, std::string_view userAgent) {
    return RobotList(patterns).matches(userAgent);
}

// Only text equal byte for byte to the former default is replaced; any edit keeps the file's own
// text.
std::string_view robotListText(std::string_view fileText) {
    return fileText == FORMER_DEFAULT_ROBOTS ? std::string_view(DEFAULT_ROBOTS) : fileText;
}

// A missing file leaves text empty; lines are joined with a newline each, and a read error returns
// false even after some lines were read.
bool readRobotsFile(const std::string& dataDir, std::string& text) {
    text.clear();
    FilePtr f = openFile(dataDir + ROBOTS_FILE, "r");
    if (!f) return false;
    std::string line;
    while (readLine(f.get(), line)) text += line + "\n";
    if (std::ferror(f.get())) return false;
    text = std::string(robotListText(text));
    return true;
}

namespace {

// The list as last read, kept by a long-lived process while the file is
// the same and unchanged (one stat a request instead of reading it).
struct KeptList {
    std::string path;
    FileStamp stamp;
    RobotList list;
};

}  // namespace

bool tvJeRobot() {
    if (const RobotList* shared = sharedRobotList()) return shared->matches(tvReadEnv("HTTP_USER_AGENT"));
    static KeptList kept;
    const std::string path = std::string(tvIniPathData) + ROBOTS_FILE;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // A failed stat empties the kept list, so a file deleted and made again is always read
        // anew.
        kept = KeptList{};
        return false;
    }
    if (path != kept.path || !kept.stamp.settled() || !kept.stamp.same(FileStamp::of(st))) {
        FilePtr f = openFile(path, "r");
        // kept stays as it was and its stamp still differs, so the next request tries again.
        if (!f) return false;
        kept = KeptList{};
        std::string text, line;
        while (readLine(f.get(), line)) text += line + "\n";
        kept.list = RobotList(robotListText(text));
        // The stamp comes from the opened file, so it describes the text just read; when fstat or
        // the read fails, path stays empty and the next call rereads, while this call still uses
        // the list it got.
        if (::fstat(::fileno(f.get()), &st) == 0 && !std::ferror(f.get())) {
            kept.path = path;
            kept.stamp = FileStamp::of(st);
        }
    }
    return kept.list.matches(tvReadEnv("HTTP_USER_AGENT"));
}

bool writeDefaultRobots(const std::string& dataDir) {
    const std::string path = dataDir + ROBOTS_FILE;
    // An existing file is left as it is, whatever it holds.
    if (tvFileExist(path)) return true;
    AtomicFile out(path);
    if (!out.ok()) return false;
    std::fputs(DEFAULT_ROBOTS, out.get());
    return out.commit();
}
