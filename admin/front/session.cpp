// Session and graph tokens: HMAC-SHA256 (nettle) with the data directory's secret.
#include "admin/front/session.h"

#include <nettle/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "admin/front/password_hash.h"
#include "common/secret_file.h"
#include "common/atomic_file.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// The first of the token's five fields; liveSessionId refuses any other mark, so changing it ends
// every live session.
constexpr std::string_view SESSION_MARK = "s1";
constexpr std::size_t SECRET_BYTES = 32;
constexpr std::size_t SESSION_ID_BYTES = 16;
// A page's clock may run a little behind another's (several web servers).
constexpr long CLOCK_SLACK = 60;

// The name is appended directly, so tvIniPathData must already end with a separator.
std::string dataPath(const char* name) { return std::string(tvIniPathData) + name; }

// Checks call this with false and issuing calls it with true, so only issuing can create the
// secret file; checking never does.
std::string secret(bool create) { return secretFile(dataPath(SESSION_SECRET), SECRET_BYTES, create); }

std::string mac(const std::string& key, std::string_view text) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&ctx, sizeof digest, digest);
    return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A decimal number of seconds, the whole field; -1 otherwise.
long number(std::string_view text) {
    // The 18-digit cap keeps n * 10 + digit within a 64-bit long. Examples: "1700000000" gives
    // 1700000000, while "", "12a" and "+5" each give -1.
    if (text.empty() || text.size() > 18) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Empty parts are kept: "a..b" gives {"a", "", "b"} and "" gives {""}. A token with an empty field
// therefore still has five parts.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(by, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

// A setting of 0 or less falls back to SESSION_IDLE_DEFAULT.
long idleSeconds() { return tvIniSessionIdle > 0 ? tvIniSessionIdle : SESSION_IDLE_DEFAULT; }
// How long a revocation is kept: the longest idle time the setting allows.
constexpr long REVOCATION_KEPT = 86400 + CLOCK_SLACK;

// The user goes in as hex, so a "." in a user name cannot add fields. The mac covers the whole
// body, so editing any field breaks the signature.
std::string signedSession(const std::string& key, std::string_view user, std::string_view id, long time) {
    std::string body = std::string(SESSION_MARK) + "." + lowerHex(user) + "." + std::string(id) + "." + std::to_string(time);
    return body + "." + mac(key, body);
}

struct Revoked {
    std::string id;
    long time;
};

// Skips lines with no tab or no valid time, and entries older than now - REVOCATION_KEPT. The
// rewrite in sessionRevoke therefore drops them. With no file, the list is empty.
std::vector<Revoked> readRevoked(long now) {
    std::vector<Revoked> out;
    FilePtr f = openFile(dataPath(SESSION_REVOKED), "r");
    if (!f) return out;
    std::string line;
    while (readLine(f.get(), line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const long t = number(std::string_view(line).substr(tab + 1));
        if (t < 0 || t < now - REVOCATION_KEPT) continue;
        out.push_back({line.substr(0, tab), t});
    }
    return out;
}

// The session id of a token whose signature and user are right and whose
// time is inside the idle time; empty otherwise.
std::string liveSessionId(std::string_view token, std::string_view user, long now, std::string& key) {
    const std::vector<std::string_view> parts = split(token, '.');
    if (parts.size() != 5 || parts[0] != SESSION_MARK) return "";
    // The key is handed back so that sessionValid can re-sign with the same secret without reading
    // it again.
    key = secret(false);
    if (key.empty()) return "";
    // The body is everything before the last ".", which is exactly what signedSession signed.
    const std::string_view body = token.substr(0, token.size() - parts[4].size() - 1);
    // The signature is checked before the user, time and revocation list, so a forged token never
    // reaches the file read.
    if (!sameBytes(mac(key, body), parts[4])) return "";
    if (!sameBytes(parts[1], lowerHex(user))) return "";
    const long time = number(parts[3]);
    // Example: idle 28800, now 100000, time 71000 gives 29000 > 28800, so the token is refused. A
    // time up to CLOCK_SLACK ahead of now is allowed.
    if (time < 0 || time > now + CLOCK_SLACK || now - time > idleSeconds()) return "";
    for (const Revoked& r : readRevoked(now))
        if (r.id == parts[2]) return "";
    return std::string(parts[2]);
}

}  // namespace

bool sessionSecretReady() { return !secret(true).empty(); }

std::string sessionIssue(std::string_view user) {
    const std::string key = secret(true);
    const std::string id = randomHex(SESSION_ID_BYTES);
    if (key.empty() || id.empty()) return "";
    return signedSession(key, user, id, static_cast<long>(std::time(nullptr)));
}

// Renewal keeps the session id, so a revoked id also ends every renewed token of that session.
bool sessionValid(std::string_view token, std::string_view user, long now, std::string* renewed) {
    std::string key;
    const std::string id = liveSessionId(token, user, now, key);
    if (id.empty()) return false;
    if (renewed) *renewed = signedSession(key, user, id, now);
    return true;
}

// Only a live token can be revoked; an expired or forged one returns false and writes nothing.
bool sessionRevoke(std::string_view token, std::string_view user) {
    const long now = static_cast<long>(std::time(nullptr));
    std::string key;
    const std::string id = liveSessionId(token, user, now, key);
    if (id.empty()) return false;
    // The read, append and rewrite happen under one lock, so two logouts at once do not drop each
    // other's line.
    FileLock lock(dataPath(SESSION_REVOKED) + ".lck");
    if (!lock.locked()) return false;
    std::vector<Revoked> kept = readRevoked(now);
    kept.push_back({id, now});
    AtomicFile out(dataPath(SESSION_REVOKED));
    if (!out.ok()) return false;
    for (const Revoked& r : kept) std::fprintf(out.get(), "%s\t%ld\n", r.id.c_str(), r.time);
    return out.commit();
}

// The "g1." prefix keeps a graph mac from matching a session body, which starts with "s1.".
std::string graphToken(std::string_view campaign) {
    const std::string key = secret(true);
    if (key.empty()) return "";
    const std::string expiry = std::to_string(static_cast<long>(std::time(nullptr)) + GRAPH_TOKEN_SECONDS);
    return expiry + "." + mac(key, "g1." + expiry + "." + std::string(campaign));
}

bool graphTokenValid(std::string_view token, std::string_view campaign, long now) {
    const std::vector<std::string_view> parts = split(token, '.');
    if (parts.size() != 2) return false;
    const long expiry = number(parts[0]);
    // Example: with now 1000, the expiry must lie between 1000 and 1660 (1000 + 600 + 60).
    if (expiry < 0 || expiry < now || expiry > now + GRAPH_TOKEN_SECONDS + CLOCK_SLACK) return false;
    const std::string key = secret(false);
    if (key.empty()) return false;
    return sameBytes(mac(key, "g1." + std::string(parts[0]) + "." + std::string(campaign)), parts[1]);
}
