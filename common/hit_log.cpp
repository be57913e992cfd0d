// The hit log's one writer and one splitter (the format is in hit_log.h).
#include "common/hit_log.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/log_append.h"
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
    const int wanted = fields < HIT_FIELDS ? fields : HIT_FIELDS;
    const bool nul = wanted > HIT_TYPE + 1 && !line.empty() && std::memchr(line.data(), '\0', line.size()) != nullptr;

    // The non-empty pieces between tabs, as many as are wanted. (Left
    // uninitialised on purpose: clearing them costs more than the split.)
    std::size_t at[HIT_FIELDS], len[HIT_FIELDS];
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

    if (count > HIT_TIME) v.Cas = leadingNumber(pieces(HIT_TIME));
    if (count > HIT_TYPE) v.Typ = pieces(HIT_TYPE)[0];
    if (count > HIT_ADDRESS) v.Adresa = fieldText(pieces(HIT_ADDRESS), HIT_ADDRESS_WIDTH, nul);
    if (count > HIT_BANNER) v.Banner = fieldText(pieces(HIT_BANNER), HIT_BANNER_WIDTH, nul);
    if (count > HIT_NUMBER) v.Cislo = leadingNumber(pieces(HIT_NUMBER));
    if (count > HIT_PAGE) v.Stranka = fieldText(pieces(HIT_PAGE), HIT_PAGE_WIDTH, nul);
    if (count > HIT_DURATION) v.Doba = fieldText(pieces(HIT_DURATION), HIT_DURATION_WIDTH, nul);
    if (count > HIT_REFERER) v.Referer = fieldText(pieces(HIT_REFERER), HIT_REFERER_WIDTH, nul);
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

std::string hitLogLine(int64_t time, char type, const char* address, const char* banner, int number,
                       const char* page, float seconds, const char* referer) {
    std::string line;
    line.reserve(128);
    char number_[32];
    auto putNumber = [&](auto value, auto... format) {
        line.append(number_, std::to_chars(number_, number_ + sizeof number_, value, format...).ptr);
    };
    auto putText = [&](const char* text) {
        appendLogField(line, text);
        line.push_back('\t');
    };
    putNumber(static_cast<unsigned long>(time));
    line.push_back('\t');
    line.push_back(type);
    line.push_back('\t');
    putText(address);
    putText(banner);
    putNumber(number);
    line.push_back('\t');
    putText(page);
    putNumber(static_cast<double>(seconds), std::chars_format::fixed, 6);  // as "%f" writes it
    line += " s\t";
    putText(referer);
    line.back() = '\n';
    return line;
}

Status writeLogFile(const char* address, const char* banner, const char* campaign, int number,
                    const char* page, float seconds, char type, const char* referer) {
    std::string path = hitLogPath(campaign);
    std::string line = hitLogLine(static_cast<int64_t>(std::time(nullptr)), type, address, banner, number, page,
                                  seconds, referer);
    if (!appendLine(path, line)) return Status::Error("Not open file", path);
    return Status::OK();
}
