/*
 * Keeps the process-wide settings as globals described by one table, SETTINGS, whose rows point at
 * each global's storage, its line in tervio.conf and its default. Every value enters through
 * tvConfLine, which stores text into each row carrying that line number; resetSettings feeds it
 * every row's default, and it runs once at static start-up. tvReadConf2 finds the file through
 * confPath and reads it only when no stamp of an earlier reading matches. Each reading starts from
 * the defaults and applies only the program lines and the optional lines.
 */
#include "common/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/file_stamp.h"
#include "common/services.h"
#include "common/stdio_file.h"

// The values come from the defaults of the settings table (below).
uint8_t tvIniCookies;
char tvIniPathData[256];
char tvIniTextPred[255];
char tvIniTextZa[255];
char tvIniGeneralBanner[256];
char tvIniGeneralUrl[256];
uint8_t tvIniHttpHl;
char tvIniTvklikPath[256];
char tvIniHlpHtml[255];
char tvIniFileStyl[255];
char tvIniBanHtml[255];
long tvIniOknoKliku;
char tvIniStore[255];
long tvIniSessionIdle;

namespace {
// Values longer than this are cut before a row sees them; copyText then cuts again to the row's
// buffer, so a 255-byte buffer also keeps 254 characters.
constexpr std::size_t LINE_KEEP = 254;

constexpr Setting flagRow(int line, const char* form, const char* label, const char* before, const char* after,
                          uint8_t& value, const char* byDefault) {
    return {line, form, label, SettingKind::flag, before, after, 0, 0, &value, nullptr, 0, nullptr, byDefault};
}

template <std::size_t N>
constexpr Setting textRow(int line, const char* form, const char* label, char (&value)[N], const char* byDefault,
                          SettingKind kind = SettingKind::text) {
    // Every text row gets box width 50 and maxlength 255; its buffer size comes from the array, so
    // it cannot disagree with the declaration.
    return {line, form, label, kind, nullptr, nullptr, 50, 255, nullptr, value, N, nullptr, byDefault};
}

const Setting SETTINGS[] = {
    textRow(3, "tvIniPathData", "Adres\xE1\xF8 datov\xFD\x63h soubor\xF9", tvIniPathData, "./data/",
            SettingKind::directory),
    {0, "heslo_zmenit", "Password Admin", SettingKind::password, "Change Password", nullptr, 15, 1024, nullptr, nullptr,
     0, nullptr, ""},
    flagRow(2, "tvIniCookies", "Cookies", "Use Cookies", " ", tvIniCookies, "1"),
    textRow(13, "tvIniFileStyl", "CCS (HTTP path)", tvIniFileStyl, ""),
    textRow(12, "tvIniHlpHtml", "Help file (HTTP path)", tvIniHlpHtml, HOME_PAGE),
    textRow(14, "tvIniBanHtml", "Implic. HTML path to banners", tvIniBanHtml, "http://"),
    textRow(4, "tvIniTextPred", "Text (HTML) before the banner", tvIniTextPred, ""),
    textRow(5, "tvIniTextZa", "Text (HTML) after the banner", tvIniTextZa, ""),
    textRow(6, "tvIniGeneralBanner", "Backup Banner (HTML)", tvIniGeneralBanner, "http://"),
    textRow(7, "tvIniGeneralUrl", "Backup URL (HTML)", tvIniGeneralUrl, "http://"),
    flagRow(8, "tvIniHttpHl", "SSI HTTP Headers", "Use", "", tvIniHttpHl, "0"),
    textRow(9, "tvIniTvklikPath", "Path (HTML) to tvklik(.exe)", tvIniTvklikPath, ""),
    {15, "tvIniOknoKliku", "Repeated click counted once within (seconds, 0 = off)", SettingKind::seconds, nullptr,
     nullptr, 50, 255, nullptr, nullptr, 0, &tvIniOknoKliku, "0"},
    textRow(16, "tvIniStore", "Shared store (redis://host:port/db or unix:/path; empty = files)", tvIniStore, ""),
    {17, "tvIniSessionIdle", "Log out after idle (seconds, 0 = 8 hours)", SettingKind::seconds, nullptr, nullptr, 50,
     255, nullptr, nullptr, 0, &tvIniSessionIdle, "0"},
};

// A number of seconds: nothing, text or a negative number is 0; at most a day.
long seconds(const char* value) {
    // Examples: "" or "abc" give 0, "-5" gives 0, "90000" gives 86400.
    long n = std::strtol(value, nullptr, 10);
    return n < 0 ? 0 : n > 86400 ? 86400 : n;
}
}  // namespace

std::span<const Setting> settingsTable() { return SETTINGS; }

void resetSettings() {
    for (const Setting& s : SETTINGS) tvConfLine(s.line, s.byDefault);
}

namespace {
// The process starts with the defaults.
[[maybe_unused]] const bool startsWithDefaults = (resetSettings(), true);
}  // namespace

bool settingIsSet(const Setting& s) {
    switch (s.kind) {
        case SettingKind::flag: return *s.flag != 0;
        case SettingKind::seconds: return *s.number != 0;
        // The password is never held in a setting, so it never counts as set.
        case SettingKind::password: return false;
        case SettingKind::text:
        case SettingKind::directory: return s.text[0] != '\0';
    }
    return false;
}

void tvConfLine(int number, const char* value) {
    if (number <= 0) return;
    std::string v(value);
    if (v.size() > LINE_KEEP) v.resize(LINE_KEEP);
    for (const Setting& s : SETTINGS) {
        if (s.line != number) continue;
        if (s.kind == SettingKind::flag)
            *s.flag = static_cast<uint8_t>(std::strtol(v.c_str(), nullptr, 10));
        else if (s.kind == SettingKind::seconds)
            *s.number = seconds(v.c_str());
        else
            copyText(s.text, s.width, v.c_str());
    }
}

namespace {

// TERVIO_CONF as the process got it: a worker's environment during a request
// is the request's parameters, which need not repeat it.
const std::string startupConf = tvReadEnv(CONF_ENV);

}  // namespace

// Examples: ("a.conf", "/etc/x.conf") gives "a.conf"; ("", "/etc/x.conf") gives "/etc/x.conf";
// ("", "") gives "tervio.conf".
std::string confLookup(std::string_view named, std::string_view builtIn) {
    if (!named.empty()) return std::string(named);
    if (!builtIn.empty()) return std::string(builtIn);
    return CONF_FILE;
}

std::string confPath() {
    std::string_view named = tvReadEnv(CONF_ENV);
    return confLookup(named.empty() ? startupConf : named, DEFAULT_CONF);
}

std::string confDirectory() {
    const std::string conf = confPath();
    const std::size_t slash = conf.rfind('/');
    // "/etc/tervio/tervio.conf" gives "/etc/tervio/"; "conf/tervio.conf" gives "conf/", made
    // absolute below; a bare "tervio.conf" gives "" and then the working directory with "/". If
    // getcwd fails, a relative result stays relative.
    std::string dir = slash == std::string::npos ? "" : conf.substr(0, slash + 1);
    if (dir.empty() || dir.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
    }
    return dir;
}

namespace {

// The configuration file last read (path and stamp, common/file_stamp.h): a
// worker reads it again only when it is another file or was changed since.
struct ConfStamp {
    std::string path;
    FileStamp file;
};

ConfStamp lastRead;

}  // namespace

bool tvReadConf2() {
    struct stat st{};
    const std::string path = confPath();
    // A reading is skipped only when the stamp is filled, settled and for the same path, and a
    // fresh stat matches it; otherwise the file is read in full.
    if (lastRead.file.size >= 0 && lastRead.file.settled() && lastRead.path == path &&
        ::stat(path.c_str(), &st) == 0 && lastRead.file.same(FileStamp::of(st)))
        return true;
    // The stamp is cleared first, so a reading that fails or cannot open the file is tried again
    // at the next call. The defaults stay in force when the file is missing, and false is
    // returned.
    lastRead = ConfStamp{};
    resetSettings();  // a line the file lacks is its default, as in a fresh process
    FilePtr f = openFile(path, "r");
    if (!f) return false;
    std::string line;
    for (int number = 1; readLine(f.get(), line); ++number)
        if (number <= CONF_PROGRAM_LINES || number > CONF_LAST_LINE) tvConfLine(number, line.c_str());
    // The stamp is kept only when fstat worked and no read error occurred, so a partly read file
    // is not taken for a finished reading.
    if (::fstat(::fileno(f.get()), &st) == 0 && !std::ferror(f.get())) lastRead = {path, FileStamp::of(st)};
    return true;
}
