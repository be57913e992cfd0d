// The notice under a page's title that says what an action did (the exact
// texts are in tests/feedback_test.cpp): for tests whose subject is the
// action itself and that expect no other message.
#pragma once

#include <regex>
#include <string>

#include "tests/harness.h"

namespace tvtest {

// The answer holds one red message box, and it is a notice of success.
inline bool onlyDoneNotice(const CgiResult& r) {
    static const std::regex done(
        "<font color=\"Black\"> [^<]*(created|saved|added|deleted|renamed to [^<]*|password changed|unchanged)"
        "[^<]* </font>");
    std::size_t boxes = 0;
    for (std::size_t pos = r.out.find("bgcolor=\"#FF0000\""); pos != std::string::npos;
         pos = r.out.find("bgcolor=\"#FF0000\"", pos + 1))
        ++boxes;
    return boxes == 1 && std::regex_search(r.out, done);
}

}  // namespace tvtest
