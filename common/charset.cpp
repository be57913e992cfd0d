#include "common/charset.h"

#include "common/html.h"

#include <iconv.h>

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// One conversion descriptor per process; the programs run one request each.
iconv_t converter() {
    static iconv_t cd = iconv_open("UTF-8", "WINDOWS-1250");
    return cd;
}

}  // namespace

std::string cp1250ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    iconv_t cd = converter();
    const bool usable = cd != reinterpret_cast<iconv_t>(-1);
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        // One byte is one character in windows-1250: at most three bytes out.
        char in[1] = {static_cast<char>(c)};
        char buf[8];
        char* ip = in;
        char* op = buf;
        std::size_t il = 1, ol = sizeof buf;
        if (usable && iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0) {
            out.append(buf, static_cast<std::size_t>(op - buf));
        } else {
            if (usable) iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            out += REPLACEMENT;
        }
        ++at;
    }
    return out;
}

std::string cp1250UrlToUtf8(std::string_view url) {
    return hexEscape(cp1250ToUtf8(url), [](unsigned char c) { return c > 0x20 && c < 0x7F; }, '%');
}
