// Reading the hit logs: line reader, day index, per-day counts and the
// access rule of the statistics pages (the line splitter is common/hit_log).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/kampan.h"
#include "common/services.h"

LogReader::LogReader(const std::string& path, std::size_t window)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), window_(window) {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
}

LogReader::~LogReader() {
    if (map_) ::munmap(const_cast<char*>(map_), mapLen_);
    if (fd_ >= 0) ::close(fd_);
}

void LogReader::startAt(uint64_t offset) {
    // A mapping begins on a page: map from the page that holds the offset.
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    offset_ = offset - offset % page;
    skip_ = static_cast<std::size_t>(offset % page);
}

bool LogReader::mapNext() {
    if (map_) ::munmap(const_cast<char*>(map_), mapLen_);
    map_ = nullptr;
    mapLen_ = pos_ = 0;
    if (offset_ >= size_) return false;
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(window_, size_ - offset_));
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(offset_));
    if (p == MAP_FAILED) return false;  // read as the end of the file
    map_ = static_cast<const char*>(p);
    mapLen_ = length;
    offset_ += length;
    pos_ = std::min(skip_, mapLen_);
    skip_ = 0;
    return true;
}

bool LogReader::next(std::string_view& line) {
    if (carryOut_) {
        carry_.clear();
        carryOut_ = false;
    }
    for (;;) {
        if (pos_ < mapLen_) {
            const char* start = map_ + pos_;
            const std::size_t left = mapLen_ - pos_;
            if (const void* nl = std::memchr(start, '\n', left)) {
                const auto n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
                pos_ += n + 1;
                if (carry_.empty()) {
                    line = std::string_view(start, n);
                    return true;
                }
                carry_.append(start, n);
                line = carry_;
                carryOut_ = true;
                return true;
            }
            carry_.append(start, left);  // the line goes on in the next window
            pos_ = mapLen_;
        }
        if (!mapNext()) {
            if (carry_.empty()) return false;
            line = carry_;  // the last line, without "\n"
            carryOut_ = true;
            return true;
        }
    }
}

int tvDenIndex(int32_t cas, int64_t now) {
    // tvRound(seconds / 86400.0) in integers: half a day and more rounds up,
    // any part of a day ahead is cut off toward zero.
    const int64_t seconds = now - cas;
    int64_t days = seconds / 86400;
    if (seconds >= 0 && seconds % 86400 >= 43200) ++days;
    return static_cast<int>(days);
}

int tvCtiDny(const char* field, int notPositive) {
    char text[255];
    cgiFormString(field, text, sizeof text);
    long value = std::strtol(text, nullptr, 10);
    if (value <= 0) return notPositive;
    return value > MAX_DNU ? MAX_DNU : static_cast<int>(value);
}

void tvLogChybi(const std::string& path) {
    tvChyba("Unsuccessful attempt to open the file:", path.c_str());
}

void tvSpocitejDny(const std::string& path, const Obdobi& period, std::vector<uint32_t>& clicks,
                   std::vector<uint32_t>& displays) {
    clicks.assign(static_cast<std::size_t>(period.days()) + 1, 0);
    displays.assign(static_cast<std::size_t>(period.days()) + 1, 0);
    LogReader log(path);
    if (!log.opened()) tvLogChybi(path);
    log.startAt(tvLogZacatek(path, period.firstSecond()));
    LogPohled v;
    std::string_view line;
    while (log.next(line)) {
        tvLogRozdel(line, v, HIT_TYPE + 1);  // time and type are all a count needs
        const int d = period.row(v.Cas);
        if (d < 0) continue;
        if (v.Typ == HIT_CLICK) ++clicks[static_cast<std::size_t>(d)];
        else if (v.Typ == HIT_DISPLAY) ++displays[static_cast<std::size_t>(d)];
    }
}

std::string tvStatKampan() {
    char name[50];
    cgiFormString("kampanLog", name, sizeof name);
    convertSecure(name);
    if (tvJeAdministrator()) return name;
    // The record named like the log decides whose it is.
    Kampan k;
    Status s = campaignStore().find(name, k);
    if (!s.isNotFound()) stopOnError(s);
    if (s.ok() && std::strcmp(k.zona, tvHideUser) == 0) return name;
    tvChyba("Unauthorized Access Into the System", "");
}

bool tvJeOdkaz(std::string_view referer) {
    return referer.starts_with("http://") || referer.starts_with("https://");
}
