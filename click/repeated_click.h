// The repeated-click window: a visitor who clicks the same campaign again
// soon after a counted click is redirected, but the click is counted once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when the hit log at `path` holds a click line (type C) of `address`
// from `window` seconds before `now` or later. The log is in time order, so
// it is read backwards from its end and only as far as the window reaches
// (and a few seconds beyond, for lines written around the same second).
// A missing log holds no click.
bool tvOpakovanyKlik(const std::string& path, std::string_view address, int64_t now, long window);
