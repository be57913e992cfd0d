/*
 * Builds and reads the slot cookie. slotCookieName and slotCookiePath make the name and Path
 * attribute that the banner program's answer sets. slotCookieValueFits decides whether a campaign
 * name may be the value as it stands. cookieValueOf finds the cookie again in the Cookie header of
 * a click.
 */
#include "common/slot_cookie.h"

#include "common/html.h"

namespace {

bool alnum(unsigned char c) {
    // ASCII only, so every byte from 0x80 up is escaped in the name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A byte a cookie value or attribute may hold (RFC 6265 cookie-octet).
bool cookieOctet(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

std::string slotCookieName(std::string_view page) {
    return "tvpage_" + hexEscape(page, alnum, '_');
}

std::string slotCookiePath(std::string_view address) {
    std::string_view path = address;
    std::size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) {
        std::size_t slash = address.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : address.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    // A relative address such as "tvklik" gives no Path.
    if (path.empty() || path.front() != '/') return "";
    // The directory, not the program: the links name the click program as
    // "tvklik" or "tvklik.exe", and the cookie must reach both.
    path = path.substr(0, path.rfind('/') + 1);
    for (char c : path)
        if (!cookieOctet(static_cast<unsigned char>(c))) return "";
    return std::string(path);
}

bool slotCookieValueFits(std::string_view campaign) {
    if (campaign.empty()) return false;
    for (char c : campaign)
        if (!cookieOctet(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<std::string_view> cookieValueOf(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        return pair.substr(eq + 1);
    }
    return std::nullopt;
}
