// The escaping helpers for every dynamic byte written into a page or a header.
#pragma once

#include <string>
#include <string_view>

// & < > " become entities; everything else passes unchanged.
std::string htmlEsc(std::string_view text);

// Every byte for which `plain` is false as `mark` and two upper-case hex
// digits; the rest unchanged. The one hex escaper behind the URL and cookie
// name encodings.
std::string hexEscape(std::string_view text, bool (*plain)(unsigned char), char mark);

// Every byte but ASCII letters, digits and - _ . ~ as %XX: a value that
// stays one value inside a link's query and needs no further escaping in an
// HTML attribute.
std::string urlEnc(std::string_view text);

// A value for an HTTP header line: CR and LF dropped, so no value can end
// the line or start a header of its own.
std::string headerValue(std::string_view text);
