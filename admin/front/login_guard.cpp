// Failed logins by address. After too many failures within the window the
// address is refused until the window has passed, so passwords cannot be
// guessed at full speed. The record is logins.dat in the data directory, one
// "address TAB time" line per failure, pruned and bounded on every rewrite.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
// the limit per address change nothing, and the oldest go first.
constexpr std::size_t MAX_RECORDED = 10000;

struct Failure {
    std::string address;
    long time;
};

std::string recordPath() { return std::string(tvIniPathData) + LOGIN_RECORD; }

// The request's address as a record key: a tab or line end cannot split a line.
std::string addressKey() {
    std::string a = tvRemoteAddr;
    for (char& c : a)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return a;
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

// When the address may try again, or 0 when it is not refused: once fewer
// than the limit of its failures remain inside the window.
long blockedUntil(const std::vector<Failure>& failures, const std::string& address) {
    std::vector<long> times;
    for (const Failure& f : failures)
        if (f.address == address) times.push_back(f.time);
    if (times.size() < static_cast<std::size_t>(LOGIN_FAILURE_LIMIT)) return 0;
    return times[times.size() - LOGIN_FAILURE_LIMIT] + LOGIN_WINDOW_SECONDS;
}

}  // namespace

void refuseBlockedAddress() {
    const long now = static_cast<long>(std::time(nullptr));
    const long until = blockedUntil(readFailures(now), addressKey());
    if (until <= now) return;
    const long minutes = (until - now + 59) / 60;
    std::string message = "Too many failed logins from this address; try again in " + std::to_string(minutes) +
                          (minutes == 1 ? " minute" : " minutes");
    tvChyba(message.c_str(), "");
}

void recordFailedLogin() {
    const long now = static_cast<long>(std::time(nullptr));
    // Best effort: a record that cannot be written (a full disk) must not
    // turn a wrong password into a fatal error; the guard then stays open.
    FileLock lock(recordPath() + ".lck");
    if (!lock.locked()) return;
    std::vector<Failure> failures = readFailures(now);
    failures.push_back({addressKey(), now});
    // Newest first: keep the limit per address and the bound in all.
    std::vector<const Failure*> kept;
    std::map<std::string, int> perAddress;
    for (auto it = failures.rbegin(); it != failures.rend() && kept.size() < MAX_RECORDED; ++it)
        if (++perAddress[it->address] <= LOGIN_FAILURE_LIMIT) kept.push_back(&*it);
    AtomicFile out(recordPath());
    if (!out.ok()) return;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        std::fprintf(out.get(), "%s\t%ld\n", (*it)->address.c_str(), (*it)->time);
    out.commit();
}
