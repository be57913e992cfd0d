// CSV downloads of the statistics: UTF-8 text, RFC 4180 quoting, and no
// field that a spreadsheet would run as a formula.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

#include "admin/stats/stats.h"
#include "common/cgi.h"

namespace {

// One converter for the whole request: opening one costs more than a line.
class Cp1250ToUtf8 {
public:
    Cp1250ToUtf8() : cd_(iconv_open("UTF-8", "CP1250")) {}
    ~Cp1250ToUtf8() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Cp1250ToUtf8(const Cp1250ToUtf8&) = delete;
    Cp1250ToUtf8& operator=(const Cp1250ToUtf8&) = delete;

    void append(std::string_view text, std::string& out) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {  // no converter: what is plain ASCII only
            for (char c : text) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
            return;
        }
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* o = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(cd_, &in, &inLeft, &o, &outLeft);
            out.append(buffer, static_cast<std::size_t>(o - buffer));
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                out += "\xEF\xBF\xBD";  // a byte windows-1250 leaves undefined: U+FFFD
                ++in;
                --inLeft;
            }
        }
    }

private:
    iconv_t cd_;
};

bool plainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string tvCsvPole(std::string_view text) {
    static Cp1250ToUtf8 converter;
    std::string value;
    // A leading = + - @ (or tab, CR) starts a formula in a spreadsheet.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) value += '\'';
    if (plainAscii(text)) value.append(text);
    else converter.append(text, value);
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

void tvCsvHlavicka(const std::string& fileName) {
    std::fprintf(cgiOut, "Content-type: text/csv; charset=utf-8\n");
    std::fprintf(cgiOut, "Content-Disposition: attachment; filename=\"%s\"\n", fileName.c_str());
    std::fprintf(cgiOut, "Cache-Control: no-cache, must-revalidate\nPragma: no-cache\n\n");
}

bool tvChceCsv() {
    char format[8];
    cgiFormString("format", format, sizeof format);
    return std::strcmp(format, "csv") == 0;
}
