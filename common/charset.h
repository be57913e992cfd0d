// Texts of the data files are windows-1250; a site whose pages are UTF-8
// asks tvbanner for charset=utf-8 and gets them converted.
#pragma once

#include <string>
#include <string_view>

// windows-1250 bytes as UTF-8 (iconv). A byte that has no character in
// windows-1250 becomes U+FFFD, the replacement character.
std::string cp1250ToUtf8(std::string_view text);

// An address for a header line (Location) of a UTF-8 answer: converted like
// cp1250ToUtf8, then every byte outside printable ASCII percent-encoded.
std::string cp1250UrlToUtf8(std::string_view url);
