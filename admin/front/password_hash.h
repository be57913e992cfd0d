// Stored passwords: pass.adm and the zone lines of zony.dat hold a crypt(3)
// yescrypt hash ("$y$..."). Installations from before the hash hold the old
// 32-bit digest (zakodHeslo2) instead; it is still accepted and replaced by a
// hash when that account's password is changed.
#pragma once

#include <string>
#include <string_view>

// The hash of a new password; empty when libcrypt could not make one (no
// random bytes), which the caller treats as a failed save.
std::string hashPassword(const char* password);

// Whether `password` is the one `stored` was made from: a "$" form through
// crypt(3), anything else as the old digest. An empty stored value matches
// nothing. The comparison does not stop at the first differing byte.
bool passwordMatches(const char* password, std::string_view stored);

// Equal in length and bytes, in time independent of where they differ.
bool sameBytes(std::string_view a, std::string_view b);
