// The one escaping helper for every dynamic byte written into a page.
#pragma once

#include <string>
#include <string_view>

// & < > " become entities; everything else passes unchanged.
std::string htmlEsc(std::string_view text);
