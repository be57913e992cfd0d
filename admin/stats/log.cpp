// Reading the hit logs: line reader, line parser, day index, per-day counts
// and the access rule of the statistics pages.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/campaign_store.h"
#include "common/cgi.h"
#include "common/kampan.h"
#include "common/services.h"

namespace {

// Bit i set when line[from + i] is a tab, for the (up to) 16 bytes from
// `from`: a line is searched a block at a time, without a branch per byte.
inline unsigned tabMask(std::string_view line, std::size_t from) {
#ifdef __SSE2__
    auto mask = [](const char* bytes) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))));
    };
    const std::size_t left = line.size() - from;
    if (left >= 16) return mask(line.data() + from);
    if (line.size() >= 16)  // the line's last 16 bytes again, shifted past those already seen
        return mask(line.data() + line.size() - 16) >> (16 - left);
    char last[16] = {};
    std::memcpy(last, line.data() + from, left);
    return mask(last);
#else
    unsigned mask = 0;
    for (std::size_t i = 0; i < 16 && from + i < line.size(); ++i)
        mask |= static_cast<unsigned>(line[from + i] == '\t') << i;
    return mask;
#endif
}

// A text piece as a field of `width` bytes would hold it; a NUL byte ends a
// field's text (looked for only in lines that hold one).
inline std::string_view fieldText(std::string_view piece, std::size_t width, bool nulInLine) {
    if (piece.size() > width - 1) piece = piece.substr(0, width - 1);
    if (!nulInLine) return piece;
    if (const void* nul = std::memchr(piece.data(), '\0', piece.size()))
        piece = piece.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - piece.data()));
    return piece;
}

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
    if (!text.empty()) std::memcpy(field, text.data(), text.size());  // a missing field has no data
    field[text.size()] = '\0';
}

// Leading decimal number as atoi reads it, held within 32 bits.
inline int32_t leadingNumber(std::string_view piece) {
    if (piece.size() <= 10) {  // the usual piece: digits only
        uint64_t value = 0;
        std::size_t i = 0;
        for (; i < piece.size(); ++i) {
            const unsigned digit = static_cast<unsigned char>(piece[i]) - unsigned{'0'};
            if (digit > 9) break;
            value = value * 10 + digit;
        }
        if (i == piece.size()) return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\n' && piece[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
    int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

void tvLogRozdel(std::string_view line, LogPohled& v, int fields) {
    // Member by member: a whole-struct clear compiles to a slow string store.
    v.Cas = 0;
    v.Typ = ' ';
    v.Cislo = 0;
    v.Adresa = std::string_view();
    v.Banner = std::string_view();
    v.Stranka = std::string_view();
    v.Doba = std::string_view();
    v.Referer = std::string_view();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const int wanted = fields < 8 ? fields : 8;
    const bool nul = wanted > 2 && !line.empty() && std::memchr(line.data(), '\0', line.size()) != nullptr;

    // The non-empty pieces between tabs, as many as are wanted. (Left
    // uninitialised on purpose: clearing them costs more than the split.)
    std::size_t at[8], len[8];
    int count = 0;
    std::size_t start = 0;
    for (std::size_t from = 0; from < line.size() && count < wanted; from += 16) {
        for (unsigned tabs = tabMask(line, from); tabs && count < wanted; tabs &= tabs - 1) {
            const std::size_t tab = from + static_cast<std::size_t>(__builtin_ctz(tabs));
            if (tab > start) {
                at[count] = start;
                len[count++] = tab - start;
            }
            start = tab + 1;
        }
    }
    if (count < wanted && start < line.size()) {
        at[count] = start;
        len[count++] = line.size() - start;
    }
    auto pieces = [&](int i) { return line.substr(at[i], len[i]); };

    if (count > 0) v.Cas = leadingNumber(pieces(0));
    if (count > 1) v.Typ = pieces(1)[0];
    if (count > 2) v.Adresa = fieldText(pieces(2), sizeof LogZaznam::Adresa, nul);
    if (count > 3) v.Banner = fieldText(pieces(3), sizeof LogZaznam::Banner, nul);
    if (count > 4) v.Cislo = leadingNumber(pieces(4));
    if (count > 5) v.Stranka = fieldText(pieces(5), sizeof LogZaznam::Stranka, nul);
    if (count > 6) v.Doba = fieldText(pieces(6), sizeof LogZaznam::Doba, nul);
    if (count > 7) v.Referer = fieldText(pieces(7), sizeof LogZaznam::Referer, nul);
}

void tvLogRadek(std::string_view line, LogZaznam& z, int fields) {
    LogPohled v;
    tvLogRozdel(line, v, fields);
    z.Cas = v.Cas;
    z.Typ = v.Typ;
    setText(z.Adresa, v.Adresa);
    setText(z.Banner, v.Banner);
    z.Cislo = v.Cislo;
    setText(z.Stranka, v.Stranka);
    setText(z.Doba, v.Doba);
    setText(z.Referer, v.Referer);
}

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
        tvLogRozdel(line, v, 2);  // time and type are all a count needs
        const int d = period.row(v.Cas);
        if (d < 0) continue;
        if (v.Typ == 'C') ++clicks[static_cast<std::size_t>(d)];
        else if (v.Typ == 'R') ++displays[static_cast<std::size_t>(d)];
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
