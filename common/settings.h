// Process-wide settings loaded from tervio.conf (one value per line):
//  1 header, 2 cookies flag, 3 data directory, 4 text before the banner,
//  5 text after, 6 backup banner, 7 backup URL, 8 SSI HTTP headers flag,
//  9 click program address, 10-11 unused, 12 help address, 13 style sheet,
// 14 default banner path, 16 address of the shared store (empty: the files).
#pragma once

#include <cstdint>

constexpr const char* CONF_FILE = "tervio.conf";
constexpr const char* CONF_HEADER = "# Configuration file for Tervio [NOT EDIT!!!!]";
// Default help address and the footer's home address: what ./run serves.
constexpr const char* DEFAULT_HELP = "/help.html";
constexpr const char* HOME_PAGE = "/help.html";
// The event log in the data directory; before it would pass this size it is
// renamed to TERVIO_LOG ".1" (replacing the older one) and begun anew.
constexpr const char* TERVIO_LOG = "tervio.log";
constexpr unsigned long long TERVIO_LOG_MAX_BYTES = 10ULL * 1024 * 1024;

extern uint8_t tvIniCookies;
extern char tvIniPathData[256];   // 254 characters + "/" may be appended
extern char tvIniTextPred[255];
extern char tvIniTextZa[255];
extern char tvIniGeneralBanner[256];
extern char tvIniGeneralUrl[256];
extern uint8_t tvIniHttpHl;
extern char tvIniTvklikPath[256];
extern char tvIniHlpHtml[255];
extern char tvIniFileStyl[255];
extern char tvIniBanHtml[255];
extern char tvIniStore[255];

// Stores one configuration line (1-based number) into its setting; lines
// 1, 10, 11, 15 and after 16 are ignored. Text values keep 254 characters.
void tvConfLine(int number, const char* value);

// The reader of the click and banner programs: lines 2 to 9 and the store.
// Returns false when tervio.conf cannot be opened.
bool tvReadConf2();
