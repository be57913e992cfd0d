// Small files of random text that only this program's user may read: the
// session secret (data directory) and the first run's setup code (beside
// tervio.conf). Made once, mode 0600, never half-written: a file that two
// requests make at once ends up as one of them, and both read that one.
#pragma once

#include <string>
#include <string_view>

// The random text kept in `path` (its first line); when the file is missing
// and `create` is set, `bytes` random bytes are written there as hex first.
// Empty when there is none and none could be made.
std::string secretFile(const std::string& path, std::size_t bytes, bool create);

// `bytes` random bytes from the kernel as lower-case hex; empty on failure.
std::string randomHex(std::size_t bytes);

// Bytes as lower-case hex, two digits each (secrets, MACs, digests).
std::string lowerHex(std::string_view bytes);
