// Cross-site posts: a form that another site's page sends from the user's
// browser carries that site in Origin (or, from older browsers, Referer).
// Such a POST is refused before anything is read or written: it could save
// the configuration of a fresh installation, act with a session, or spend
// the login throttle of the user it names. A POST without either header
// (a script, curl) is allowed; "null" (a sandboxed or file page) is not.
#include <cstdio>
#include <string>
#include <string_view>

#include "admin/front/tervio.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/services.h"

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "host[:port]" without a default port (80 for http, 443 for https).
std::string withoutDefaultPort(std::string host, std::string_view scheme) {
    if ((scheme.empty() || scheme == "http") && host.ends_with(":80")) host.resize(host.size() - 3);
    if ((scheme.empty() || scheme == "https") && host.ends_with(":443")) host.resize(host.size() - 4);
    return host;
}

}  // namespace

std::string postSource(std::string_view origin, std::string_view referer) {
    std::string_view source = origin.empty() ? referer : origin;
    if (source.empty()) return "";
    if (source == "null") return "null";
    const std::size_t scheme = source.find("://");
    if (scheme == std::string_view::npos) return "?";
    const std::string_view rest = source.substr(scheme + 3);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@ before the host is no part of it.
    const std::size_t at = host.rfind('@');
    if (at != std::string_view::npos) host = host.substr(at + 1);
    return withoutDefaultPort(lower(host), lower(source.substr(0, scheme)));
}

std::string requestHost() {
    std::string host = tvReadEnv("HTTP_HOST");
    if (host.empty()) {
        host = tvReadEnv("SERVER_NAME");
        const std::string port = tvReadEnv("SERVER_PORT");
        if (!host.empty() && !port.empty()) host += ":" + port;
    }
    return withoutDefaultPort(lower(host), "");
}

void refuseCrossSitePost() {
    if (lower(tvReadEnv("REQUEST_METHOD")) != "post") return;
    const std::string source = postSource(tvReadEnv("HTTP_ORIGIN"), tvReadEnv("HTTP_REFERER"));
    if (source.empty() || source == requestHost()) return;
    // Before the configuration is read: a page of its own, not logged.
    std::fprintf(cgiOut, "Status: 403 Forbidden\nContent-type: text/html\nCache-Control: no-cache\n\n");
    std::fprintf(cgiOut,
                 "<HTML><HEAD><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1250\">\n"
                 "<TITLE>Error</TITLE></HEAD>\n<body bgcolor=\"Black\" text=\"Aqua\">\n<center><h1>Error</h1>\n");
    std::fprintf(cgiOut,
                 "Error: Cross-site request refused: this form was sent from %s, not from the pages of %s. "
                 "Nothing was done; open the administration at its own address and send the form from there.\n",
                 htmlEsc(source == "null" ? "a page without an address (null)" : source).c_str(),
                 htmlEsc(requestHost()).c_str());
    std::fprintf(cgiOut, "</center></BODY></HTML>\n");
    std::fflush(cgiOut);
    throw RequestEnded{};
}
