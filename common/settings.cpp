#include "common/settings.h"

#include <cstdlib>
#include <string>

#include "common/services.h"
#include "common/stdio_file.h"

uint8_t tvIniCookies = 1;
char tvIniPathData[256] = "./data/";
char tvIniTextPred[255] = "";
char tvIniTextZa[255] = "";
char tvIniGeneralBanner[256] = "http://";
char tvIniGeneralUrl[256] = "http://";
uint8_t tvIniHttpHl = 0;
char tvIniTvklikPath[256] = "";
char tvIniHlpHtml[255] = "/help.html";
char tvIniFileStyl[255] = "";
char tvIniBanHtml[255] = "http://";
char tvIniStore[255] = "";

namespace {
constexpr std::size_t LINE_KEEP = 254;

uint8_t flag(const char* value) {
    return static_cast<uint8_t>(std::strtol(value, nullptr, 10));
}
}  // namespace

void tvConfLine(int number, const char* value) {
    std::string v(value);
    if (v.size() > LINE_KEEP) v.resize(LINE_KEEP);
    const char* s = v.c_str();
    switch (number) {
        case 2: tvIniCookies = flag(s); break;
        case 3: copyText(tvIniPathData, sizeof tvIniPathData, s); break;
        case 4: copyText(tvIniTextPred, sizeof tvIniTextPred, s); break;
        case 5: copyText(tvIniTextZa, sizeof tvIniTextZa, s); break;
        case 6: copyText(tvIniGeneralBanner, sizeof tvIniGeneralBanner, s); break;
        case 7: copyText(tvIniGeneralUrl, sizeof tvIniGeneralUrl, s); break;
        case 8: tvIniHttpHl = flag(s); break;
        case 9: copyText(tvIniTvklikPath, sizeof tvIniTvklikPath, s); break;
        case 12: copyText(tvIniHlpHtml, sizeof tvIniHlpHtml, s); break;
        case 13: copyText(tvIniFileStyl, sizeof tvIniFileStyl, s); break;
        case 14: copyText(tvIniBanHtml, sizeof tvIniBanHtml, s); break;
        case 16: copyText(tvIniStore, sizeof tvIniStore, s); break;
        default: break;
    }
}

bool tvReadConf2() {
    FilePtr f = openFile(CONF_FILE, "r");
    if (!f) return false;
    std::string line;
    for (int number = 1; number <= 16 && readLine(f.get(), line); ++number)
        if (number <= 9 || number == 16) tvConfLine(number, line.c_str());
    return true;
}
