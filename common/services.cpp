/*
 * Holds the request's remote address and referer, which cgiRequestReset sets back between
 * requests, and small helpers used across the program: bounded text copies, the event log with
 * errors echoed to stderr, ending a request on a fatal error, dates, a password digest, and
 * sanitizing of names and log fields.
 */
#include "common/services.h"

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/cgi.h"
#include "common/data_directory.h"
#include "common/io.h"
#include "common/event_log.h"
#include "common/request_ended.h"
#include "common/settings.h"
#include "common/stdio_file.h"

char tvRemoteAddr[255] = "-empty-";
char tvHttpReferer[256] = "";

void cgiRequestReset() {
    copyText(tvRemoteAddr, sizeof tvRemoteAddr, "-empty-");
    copyText(tvHttpReferer, sizeof tvHttpReferer, "");
}

// Copies at most size - 1 bytes and terminates unless size is 0; a null text gives an empty
// string. Example: size 4 and "abcdef" give "abc".
void copyText(char* out, std::size_t size, const char* text) {
    if (size == 0) return;
    std::size_t n = text ? std::strlen(text) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

bool tvSaveLog(const char* kind, const char* message, const char* detail) {
    const bool logged = saveEvent(tvIniPathData, kind, message, detail, tvRemoteAddr);
    // Errors also go to stderr with the program name; when the event log could not be written, the
    // line adds the data directory check's message or the log's expected path.
    if (kind && std::strcmp(kind, "ERROR") == 0) {
        std::string line = std::string(program_invocation_short_name) + ": " + logField(message);
        if (!line.ends_with(' ')) line += ' ';
        line += logField(detail);
        if (!logged) {
            const Status dir = dataDirectoryWritable(tvIniPathData);
            line += dir.ok() ? " (not in the event log " + std::string(tvIniPathData) + TERVIO_LOG + ")"
                             : " (" + dir.message() + " " + dir.detail() + ")";
        }
        line += "\n";
        std::fputs(line.c_str(), stderr);
    }
    return logged;
}

void reportSystemError(const std::string& path) {
    // errno is saved first so nothing done afterwards can change it before it is printed.
    const int error = errno;
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, path.c_str(), std::strerror(error));
}

void tvChyba2(const char* message, const char* detail) {
    tvSaveLog("ERROR", message, detail);
    throw RequestEnded{};
}

// out must hold 23 bytes: the longest text is 2 + 1 + 10 + 1 + 8 = 22 characters plus the
// terminator. Time 0 and a failed conversion give "N/A".
void tvDatum(int32_t t, char* out, bool withTime) {
    static const char* const days[] = {"Ne", "Po", "\xDAt", "St", "\xC8t", "P\xE1", "So"};
    if (t == 0) {
        copyText(out, 23, "N/A");
        return;
    }
    std::time_t tt = t;
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) {
        copyText(out, 23, "N/A");
        return;
    }
    char buf[64];
    if (withTime)
        std::snprintf(buf, sizeof buf, "%s %02d.%02d.%4d %02d:%02d:%02d", days[tm.tm_wday], tm.tm_mday,
                      tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%s %02d.%02d.%4d", days[tm.tm_wday], tm.tm_mday,
                      tm.tm_mon + 1, tm.tm_year + 1900);
    copyText(out, 23, buf);
}

std::string tvDatum(int32_t t, bool withTime) {
    char buf[23];
    tvDatum(t, buf, withTime);
    return buf;
}

int tvChop(char* text) {
    std::size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') {
        text[n - 1] = '\0';
        return 1;
    }
    return 0;
}

const char* tvReadEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Truncates, then adds one for a fraction of at least a half: 2.5 gives 3 and 2.49 gives 2.
int tvRound(double value) {
    double integral = static_cast<double>(static_cast<long long>(value));
    double fraction = value - integral;
    if (fraction >= 0.5) integral += 1;
    return static_cast<int>(integral);
}

int8_t tvstrrchr(const char* text, char c) {
    const char* p = std::strrchr(text, c);
    return p ? static_cast<int8_t>(p - text) : static_cast<int8_t>(-1);
}

bool tvFileExist(const std::string& path) {
    return static_cast<bool>(openFile(path, "r"));
}

std::string tvSifruj(const char* text) {
    // A product over the bytes read as signed, wrapping modulo 2^32: "a" (97) gives 8 × 191 =
    // 1528, and an empty text gives "8".
    uint32_t h = 8;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int32_t b = static_cast<int8_t>(*p);
        h *= static_cast<uint32_t>(2 * b - 3);
    }
    return std::to_string(h);
}

std::string zakodHeslo2(const char* text) { return tvSifruj(text); }

// Every byte other than an ASCII letter or digit becomes '_', so "my camp.1" becomes "my_camp_1"
// and hitLogPath's name holds no '/' or '.'.
void convertSecure(char* text) {
    for (char* p = text; *p; ++p) {
        char c = *p;
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) *p = '_';
    }
}

std::string convertSecure(std::string text) {
    convertSecure(text.data());
    return text;
}

std::string hitLogPath(const char* campaign) {
    return std::string(tvIniPathData) + convertSecure(std::string(campaign)) + ".hit";
}

void appendLogField(std::string& line, const char* text) {
    // Tabs, newlines and CRs become spaces, so a field cannot add a tab or a line break to a log
    // line; null text appends nothing.
    for (const char* c = text ? text : ""; *c; ++c) line.push_back(*c == '\t' || *c == '\n' || *c == '\r' ? ' ' : *c);
}

std::string logField(const char* text) {
    std::string s;
    appendLogField(s, text);
    return s;
}

