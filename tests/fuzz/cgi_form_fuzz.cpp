// The form decoding layer: the input is a query string or a request body
// (urlencoded or multipart, chosen by its first byte). Every field the input
// names, and the names the programs ask for, are read at several buffer
// sizes: a value always ends within its buffer and carries no CR.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/cgi.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Done once here: cgiInit repeats it, and from then on it changes nothing,
    // so the harness's own stream stays in place.
    std::ios::sync_with_stdio(false);
    return 0;
}

namespace {

std::vector<std::string> namesIn(const std::string& body) {
    std::vector<std::string> names = {"qc", "qspage", "page", "mode", "tvHideForm", "tvHideUser",
                                      "tvHidePass", "nazev", "heslo", "a", ""};
    std::size_t start = 0;
    while (start <= body.size() && names.size() < 64) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string piece = body.substr(start, end - start);
        names.push_back(piece.substr(0, piece.find('=')));
        start = end + 1;
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] % 3;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream in(body);
    std::streambuf* saved = std::cin.rdbuf(in.rdbuf());
    if (kind == 0) {
        body.resize(std::strlen(body.c_str()));  // an environment value ends at NUL
        ::setenv("REQUEST_METHOD", "GET", 1);
        ::setenv("QUERY_STRING", body.c_str(), 1);
        ::unsetenv("CONTENT_LENGTH");
        ::unsetenv("CONTENT_TYPE");
    } else {
        ::setenv("REQUEST_METHOD", "POST", 1);
        ::unsetenv("QUERY_STRING");
        ::setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
        ::setenv("CONTENT_TYPE", kind == 1 ? "application/x-www-form-urlencoded"
                                           : "multipart/form-data; boundary=b", 1);
    }
    cgiInit();
    std::cin.rdbuf(saved);
    std::cin.clear();

    for (const std::string& name : namesIn(body)) {
        for (int bufferSize : {1, 2, 21, 4096}) {
            std::vector<char> buffer(bufferSize + 1, '\x7f');
            int r = cgiFormString(name.c_str(), buffer.data(), bufferSize);
            FUZZ_CHECK(buffer[bufferSize] == '\x7f');
            std::size_t len = ::strnlen(buffer.data(), bufferSize);
            FUZZ_CHECK(len < static_cast<std::size_t>(bufferSize));
            FUZZ_CHECK(std::memchr(buffer.data(), '\r', len) == nullptr);
            FUZZ_CHECK(r == cgiFormSuccess || r == cgiFormTruncated || r == cgiFormEmpty ||
                       r == cgiFormNotFound);
            FUZZ_CHECK(r != cgiFormSuccess || len > 0);
            FUZZ_CHECK(r != cgiFormNotFound || cgiFormCheckboxSingle(name.c_str()) == cgiFormNotFound);
        }
    }
    return 0;
}
