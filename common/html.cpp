/*
 * Escaping helpers, each building a new string byte by byte. They do entity replacement for HTML,
 * hex escapes chosen by a predicate, and removal of CR and LF for header values.
 */
#include "common/html.h"

std::string htmlEsc(std::string_view text) {
    std::string out;
    // The input size is only a starting guess; escapes make the output longer, never shorter.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string hexEscape(std::string_view text, bool (*plain)(unsigned char), char mark) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (plain(c)) {
            out += ch;
        } else {
            out += mark;
            // The high nibble comes first, then the low one. For example, a space (0x20) with mark
            // '%' becomes %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string urlEnc(std::string_view text) {
    // A captureless lambda converts to the plain function pointer that hexEscape takes.
    return hexEscape(text, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.' || c == '~';
    }, '%');
}

std::string headerValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}
