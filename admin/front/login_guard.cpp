// Failed logins by address and user. After too many failures within the
// window that pair is refused until the window has passed, so passwords
// cannot be guessed at full speed, and a third party that makes someone
// fail (or shares their address behind a balancer) locks out only the user
// it tried. An IPv6 address counts by its /64, which one machine can fill.
// The record is logins.dat in the data directory, one "address TAB user TAB
// time" line per failure, pruned and bounded on every rewrite.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "admin/front/tervio.h"
#include "common/atomic_file.h"
#include "common/services.h"
#include "common/settings.h"
#include "common/stdio_file.h"

namespace {

// Bounds the record against a flood from many addresses: more failures than
// the limit per key change nothing, and the oldest go first.
constexpr std::size_t MAX_RECORDED = 10000;

struct Failure {
    std::string key;
    long time;
};

std::string recordPath() { return std::string(tvIniPathData) + LOGIN_RECORD; }

// A tab or line end cannot split a line.
std::string oneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The request's address and the user as a record key.
std::string failureKey(const char* user) {
    return oneField(loginAddress(tvRemoteAddr)) + "\t" + oneField(user ? user : "");
}

// The failures inside the window around now, oldest first; unreadable lines
// and times outside the window are dropped.
std::vector<Failure> readFailures(long now) {
    std::vector<Failure> out;
    FilePtr f = openFile(recordPath(), "r");
    if (!f) return out;
    std::string line;
    while (readLine(f.get(), line)) {
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        char* end = nullptr;
        long t = std::strtol(line.c_str() + tab + 1, &end, 10);
        if (end == line.c_str() + tab + 1 || *end) continue;
        if (t <= now - LOGIN_WINDOW_SECONDS || t > now + LOGIN_WINDOW_SECONDS) continue;
        out.push_back({line.substr(0, tab), t});
    }
    std::stable_sort(out.begin(), out.end(), [](const Failure& a, const Failure& b) { return a.time < b.time; });
    return out;
}

// When the key may try again, or 0 when it is not refused: once fewer than
// the limit of its failures remain inside the window.
long blockedUntil(const std::vector<Failure>& failures, const std::string& key) {
    std::vector<long> times;
    for (const Failure& f : failures)
        if (f.key == key) times.push_back(f.time);
    if (times.size() < static_cast<std::size_t>(LOGIN_FAILURE_LIMIT)) return 0;
    return times[times.size() - LOGIN_FAILURE_LIMIT] + LOGIN_WINDOW_SECONDS;
}

[[noreturn]] void refuse(long until, long now) {
    const long minutes = (until - now + 59) / 60;
    std::string message = "Too many failed logins from this address; try again in " + std::to_string(minutes) +
                          (minutes == 1 ? " minute" : " minutes");
    tvChyba(message.c_str(), "");
}

// Newest first: keep the limit per key and the bound in all.
bool writeFailures(const std::vector<Failure>& failures) {
    std::vector<const Failure*> kept;
    std::map<std::string, int> perKey;
    for (auto it = failures.rbegin(); it != failures.rend() && kept.size() < MAX_RECORDED; ++it)
        if (++perKey[it->key] <= LOGIN_FAILURE_LIMIT) kept.push_back(&*it);
    AtomicFile out(recordPath());
    if (!out.ok()) return false;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        std::fprintf(out.get(), "%s\t%ld\n", (*it)->key.c_str(), (*it)->time);
    return out.commit();
}

// Adds one failure of `key` under the record's lock; with `refuseFull`, a key
// that has reached the limit is refused instead (after the lock is let go).
// Best effort: a record that cannot be written (a full disk) must not turn a
// wrong password into a fatal error; the guard then stays open.
void addFailure(const std::string& key, bool refuseFull) {
    const long now = static_cast<long>(std::time(nullptr));
    long until = 0;
    {
        FileLock lock(recordPath() + ".lck");
        if (!lock.locked()) return;
        std::vector<Failure> failures = readFailures(now);
        until = refuseFull ? blockedUntil(failures, key) : 0;
        if (until <= now) {
            failures.push_back({key, now});
            writeFailures(failures);
        }
    }
    if (until > now) refuse(until, now);
}

}  // namespace

std::string loginAddress(const std::string& address) {
    in6_addr a6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &a6) != 1) return address;
    std::memset(a6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &a6, text, sizeof text)) return address;
    return std::string(text) + "/64";
}

void refuseBlockedAddress(const char* user) {
    const long now = static_cast<long>(std::time(nullptr));
    const long until = blockedUntil(readFailures(now), failureKey(user));
    if (until > now) refuse(until, now);
}

// Only a POST counts, which the cross-site check has passed: a link or an
// image on another site cannot spend a user's failures.
void recordFailedLogin(const char* user) {
    if (std::strcmp(tvReadEnv("REQUEST_METHOD"), "POST") == 0) addFailure(failureKey(user), false);
}

void beginLoginAttempt(const char* user) { addFailure(failureKey(user), true); }

void loginSucceeded(const char* user) {
    const long now = static_cast<long>(std::time(nullptr));
    const std::string key = failureKey(user);
    FileLock lock(recordPath() + ".lck");
    if (!lock.locked()) return;
    std::vector<Failure> failures = readFailures(now);
    // The newest failure of the key is the one this attempt reserved.
    for (auto it = failures.rbegin(); it != failures.rend(); ++it) {
        if (it->key != key) continue;
        failures.erase(std::next(it).base());
        writeFailures(failures);
        return;
    }
}
