// Pure helpers of the banner program, kept in a header so the tests can use
// them without linking the program.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/slot_cookie.h"

namespace tvbanner {

// The visitor's displays of a campaign so far: the value of the cookie named
// `name` in an HTTP Cookie header ("a=1; b=2"). Missing, non-numeric or
// negative values count as 0; the result always leaves room for one more.
inline int cookieCount(std::string_view header, std::string_view name) {
    std::optional<std::string_view> found = cookieValueOf(header, name);
    if (!found) return 0;
    std::string value(*found);
    long n = std::strtol(value.c_str(), nullptr, 10);
    if (n < 0) n = 0;
    if (n > INT_MAX - 1) n = INT_MAX - 1;
    return static_cast<int>(n);
}

// Index into weights chosen by a draw r in [0, sum of weights): each index
// owns a run of draws as long as its weight.
inline std::size_t pickWeighted(const std::vector<uint32_t>& weights, uint64_t r) {
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (r < weights[i]) return i;
        r -= weights[i];
    }
    return weights.empty() ? 0 : weights.size() - 1;
}

// True when a banner list holds at least one entry (a non-empty line).
inline bool hasImage(const char* list) {
    for (const char* p = list; *p; ++p)
        if (*p != '\n') return true;
    return false;
}

}  // namespace tvbanner
