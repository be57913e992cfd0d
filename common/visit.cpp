/*
 * Decides whether a request counts as a visitor's page view, from CGI environment values read
 * through tvReadEnv. countedVisit refuses the count when any one of four checks fires: a HEAD
 * method, a prefetch named in Sec-Purpose, a prefetch named in Purpose, or tvJeRobot. Method and
 * token comparisons ignore letter case but need equal length.
 */
#include "common/visit.h"

#include <strings.h>

#include "common/robots.h"
#include "common/services.h"

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool headRequest() { return sameNoCase(tvReadEnv("REQUEST_METHOD"), "HEAD"); }

bool namesPrefetch(std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // Each comma-separated item loses everything from its first ';' and its surrounding blanks
        // and tabs before the comparison, so " Prefetch;prerender" matches while "prefetcher" and
        // "no-prefetch" do not.
        if (sameNoCase(trimmed(item.substr(0, item.find(';'))), "prefetch")) return true;
    }
    return false;
}

bool countedVisit() {
    return !headRequest() && !namesPrefetch(tvReadEnv("HTTP_SEC_PURPOSE")) &&
           !namesPrefetch(tvReadEnv("HTTP_PURPOSE")) && !tvJeRobot();
}
