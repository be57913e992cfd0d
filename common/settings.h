// Process-wide settings loaded from tervio.conf: one value a line, its
// meaning is its position (the settings table below). Line 1 is the header,
// lines 10 and 11 are written empty; nothing is read from either. Lines after
// CONF_LAST_LINE are optional. Every row has a default, and every reading
// starts from the defaults: a line the file lacks means its default, in a
// long-lived worker as in a fresh process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr const char* CONF_FILE = "tervio.conf";
// The environment variable (or FastCGI parameter) naming the tervio.conf to use.
constexpr const char* CONF_ENV = "TERVIO_CONF";
#ifndef TERVIO_DEFAULT_CONF
#define TERVIO_DEFAULT_CONF ""
#endif
// The file an installed system's build reads when CONF_ENV names none (the
// Debian package's build: /etc/tervio/tervio.conf); empty in any other build.
constexpr const char* DEFAULT_CONF = TERVIO_DEFAULT_CONF;
constexpr const char* CONF_HEADER = "# Configuration file for Tervio [NOT EDIT!!!!]";
// The footer's home address: what ./run serves.
constexpr const char* HOME_PAGE = "/help.html";
// The event log in the data directory; before it would pass this size it is
// renamed to TERVIO_LOG ".1" (replacing the older one) and begun anew.
constexpr const char* TERVIO_LOG = "tervio.log";
constexpr unsigned long long TERVIO_LOG_MAX_BYTES = 10ULL * 1024 * 1024;

extern uint8_t tvIniCookies;          // cookies flag (tvIni: a setting)
extern char tvIniPathData[256];       // data directory; 254 characters + "/" may be appended
extern char tvIniTextPred[255];       // text before the banner
extern char tvIniTextZa[255];         // text after the banner
extern char tvIniGeneralBanner[256];  // backup banner
extern char tvIniGeneralUrl[256];     // backup URL
extern uint8_t tvIniHttpHl;           // SSI HTTP headers ("hlavicky") flag
extern char tvIniTvklikPath[256];     // address of the click program
extern char tvIniHlpHtml[255];        // help address
extern char tvIniFileStyl[255];       // style ("styl") sheet address
extern char tvIniBanHtml[255];        // default banner path
// Click window (okno kliku): a click of the same address on the same
// campaign this many seconds or less after its last counted one is
// redirected but not counted; 0 = off.
extern long tvIniOknoKliku;
// Address of the shared store (redis://host:port/db or unix:/path); empty:
// the files of the data directory.
extern char tvIniStore[255];
// A login session ends after this many seconds without a page; 0 = the
// default of eight hours.
extern long tvIniSessionIdle;

// What a row of the settings table holds and how the form shows it.
enum class SettingKind {
    flag,       // 1 or 0 in the file, a check box on the form
    text,       // a text box
    directory,  // a text box whose value always ends with "/"
    password,   // the administrator's password: on the form only, not in tervio.conf
    seconds,    // a number of seconds, 0 to a day, in a text box
};

// One row of the settings table: reading (tvConfLine), writing (tvWriteConf)
// and the configuration form all follow it.
struct Setting {
    int line;             // line in tervio.conf; 0: not kept there
    const char* form;     // form field name
    const char* label;    // label on the configuration form
    SettingKind kind;
    const char* before;   // flag, password: the text before the check box
    const char* after;    // flag: the text after it
    int size;             // text box: shown width
    int limit;            // text box: maxlength
    uint8_t* flag;        // flag: its value
    char* text;           // text: its buffer
    std::size_t width;    // text: the buffer's size
    long* number;         // seconds: its value
    const char* byDefault;  // the value before reading, as its line holds it
};

// The settings in the order of the configuration form.
std::span<const Setting> settingsTable();
// Puts every setting of the table back to its default.
void resetSettings();
// Whether a setting holds anything but its empty value (a flag or number
// not 0, a text not empty).
bool settingIsSet(const Setting& s);

// The last line that every tervio.conf has; the optional lines after it are
// written only up to the last one whose setting is set.
constexpr int CONF_LAST_LINE = 14;
// The click and banner programs read the lines up to this one.
constexpr int CONF_PROGRAM_LINES = 9;

// The tervio.conf to read and write (the first-run form creates it there):
// the file that TERVIO_CONF names (the request's parameter, else the
// process's environment at its start); else the build's DEFAULT_CONF when it
// has one; else tervio.conf in the working directory. The working directory
// is not looked at when a default is built in, so nothing beside an
// installed system's programs (such as its data directory) overrides its file.
std::string confPath();
// The same choice from its parts: `named` is TERVIO_CONF's value (empty:
// unset), `builtIn` the build's default.
std::string confLookup(std::string_view named, std::string_view builtIn);
// The directory of confPath() with a "/" at its end, made absolute against
// the working directory: where the files kept beside tervio.conf go.
std::string confDirectory();

// Configuration line (tvConfLine): stores one line (1-based number) into
// its setting; lines that no setting has are ignored. Text values keep 254
// characters.
void tvConfLine(int number, const char* value);

// Read configuration, second reader (tvReadConf2), that of the click and
// banner programs: lines 2 to CONF_PROGRAM_LINES and the optional lines.
// Returns false when tervio.conf cannot be opened. A long-lived worker calls
// it at every request; the file is read again only when it changed, and
// each reading starts from the defaults (resetSettings).
bool tvReadConf2();
