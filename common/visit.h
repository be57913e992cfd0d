// Only a visitor's page view is counted. A robot (common/robots.h), a HEAD
// request (link checkers, scanners, preview fetchers) and a browser's
// speculative fetch (Sec-Purpose: prefetch, the older Purpose: prefetch) get
// the answer a visitor would get (a HEAD the header block alone) and change
// no counter and write no line.
#pragma once

#include <string_view>

// True when the request is HEAD (REQUEST_METHOD).
bool headRequest();

// True when a Sec-Purpose or Purpose header value names a prefetch: a list
// item whose token is "prefetch", parameters ("prefetch;prerender") or not.
bool namesPrefetch(std::string_view headerValue);

// True when this request is counted: not a robot, not HEAD, not a prefetch.
bool countedVisit();
