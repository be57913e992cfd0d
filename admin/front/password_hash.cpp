// Passwords through libcrypt's yescrypt, the old digest as a fallback.
#include "admin/front/password_hash.h"

#include <crypt.h>
#include <nettle/sha2.h>

#include <cstring>

#include "common/secret_file.h"
#include "common/services.h"

bool sameBytes(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

namespace {

// libcrypt takes at most CRYPT_MAX_PASSPHRASE_SIZE bytes and refuses more;
// the form takes up to 1024. A longer password goes in as the hex of its
// SHA-256, so all of it counts.
std::string cryptInput(const char* password) {
    const std::size_t length = std::strlen(password);
    if (length < CRYPT_MAX_PASSPHRASE_SIZE) return password;
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, length, reinterpret_cast<const uint8_t*>(password));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

std::string hashPassword(const char* password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Count 0: libcrypt's default cost for yescrypt; random bytes from the kernel.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt)) return "";
    crypt_data data{};
    const char* hash = crypt_rn(cryptInput(password).c_str(), salt, &data, sizeof data);
    if (!hash || hash[0] != '$') return "";
    return hash;
}

bool passwordMatches(const char* password, std::string_view stored) {
    if (stored.empty()) return false;
    if (stored.front() != '$') return sameBytes(zakodHeslo2(password), stored);
    crypt_data data{};
    const std::string setting(stored);
    if (setting.size() >= sizeof data.setting) return false;
    const char* hash = crypt_rn(cryptInput(password).c_str(), setting.c_str(), &data, sizeof data);
    // A failed crypt_rn returns a string starting with '*', never the stored one.
    return hash && sameBytes(hash, stored);
}
