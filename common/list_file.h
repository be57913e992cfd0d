// The classification lists in the data directory: group.dat and region.dat
// (groups and areas: one name a line) and zony.dat (zones: name, TAB, the
// digest of the zone's password). Every line ends with "\n"; the order of
// the lines is the order of every option list. A zone line is read up to
// ZONE_LINE_KEEP bytes; the name is the text before its first tab, the
// digest the text after it up to the next tab (empty without a tab).
// Group and area lines are names whole.
//
// Writers: the list pages (admin/lists) and the campaign editor's new zone,
// all through listAppend/listRewrite (admin/lists/lists.h); a zone line is
// made by zoneLine, a group or area line is the name. Readers: those pages, the login and the editor's
// selects, all through readList.
#pragma once

#include <functional>
#include <string>
#include <string_view>

constexpr const char* GROUP_FILE = "group.dat";
constexpr const char* AREA_FILE = "region.dat";
constexpr const char* ZONE_FILE = "zony.dat";
constexpr std::size_t ZONE_LINE_KEEP = 254;

// One list and its line format.
struct ListFormat {
    const char* file;   // name in the data directory
    bool zones;         // lines are name TAB digest
};
constexpr ListFormat GROUP_FORMAT{GROUP_FILE, false};
constexpr ListFormat AREA_FORMAT{AREA_FILE, false};
constexpr ListFormat ZONE_FORMAT{ZONE_FILE, true};

// tvIniPathData + the list's file name.
std::string listFilePath(const ListFormat& format);

// One line split by the format (the digest is empty for groups and areas).
struct ListEntry {
    std::string_view name;
    std::string_view digest;
};
ListEntry splitListLine(const ListFormat& format, std::string_view line);

// A line of the list, without its line end.
inline std::string zoneLine(std::string_view name, std::string_view digest) {
    return std::string(name) + "\t" + std::string(digest);
}

// Hands every line (line end removed) and its entry to visit, in order,
// until visit returns false. A list that cannot be opened is notOpened; one
// that opens but fails to read (a directory in its place) is readFailed
// after the lines read so far.
enum class ListRead { done, notOpened, readFailed };
ListRead readList(const ListFormat& format,
                  const std::function<bool(const std::string& line, const ListEntry& entry)>& visit);
