// Reading the event log in tests: a repeat within a second is counted on the
// line already written (" (repeated N times)"), not written again.
#pragma once

#include <sstream>
#include <string>

namespace tvtest {

// How many events of `kind` the log text holds: one for each line of that
// kind, plus the repeats counted on it.
inline long countedEvents(const std::string& log, const std::string& kind) {
    std::istringstream in(log);
    long n = 0;
    for (std::string line; std::getline(in, line);) {
        std::size_t tab = line.find('\t');
        if (tab == std::string::npos || !line.substr(0, tab).ends_with(" " + kind)) continue;
        ++n;
        std::size_t at = line.rfind(" (repeated ");
        if (at != std::string::npos) n += std::stol(line.substr(at + 11));
    }
    return n;
}

}  // namespace tvtest
