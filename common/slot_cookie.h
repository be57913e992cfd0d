// The slot cookie: the image answer of tvbanner names, for the page
// identifier of its slot, the campaign it showed; tvklik reads it for a
// click that arrives without a campaign name. Unlike the visitor's address
// (nonssi.log), it tells apart two slots or two pages shown in one second.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The cookie lives this long: a click comes soon after its display.
constexpr long SLOT_COOKIE_LIFETIME = 3600;

// Every page identifier gets a cookie name of its own: "tvpage_" followed by
// the identifier with letters and digits kept and every other byte written
// as "_" and two hex digits, so two identifiers never share a name and no
// byte of a request reaches the header as it came.
std::string slotCookieName(std::string_view page);

// The Path attribute for the click program's address: the directory of its
// path ("http://host/cgi-bin/tvklik.exe" and "/cgi-bin/tvklik" both give
// "/cgi-bin/", a bare host "/"); query and fragment dropped. The directory
// lets the cookie reach the click program under either of its names. Empty
// (no Path: the browser takes the answer's directory) for a relative address
// or one with a byte a cookie attribute cannot hold.
std::string slotCookiePath(std::string_view tvklikAddress);

// True when the campaign name can be a cookie value as it stands (the
// editor's names, letters, digits and "_", always can).
bool slotCookieValueFits(std::string_view campaign);

// The value of the cookie `name` in an HTTP Cookie header ("a=1; b=2"),
// nothing when the header has no such cookie.
std::optional<std::string_view> cookieValueOf(std::string_view header, std::string_view name);
