/*
 * Finds a list file under the data directory and hands its lines, in order, to a visitor,
 * splitting zone lines into name and digest; group and area lines pass through whole as the name.
 */
#include "common/list_file.h"

#include "common/settings.h"
#include "common/stdio_file.h"

std::string listFilePath(const ListFormat& format) { return std::string(tvIniPathData) + format.file; }

ListEntry splitListLine(const ListFormat& format, std::string_view line) {
    if (!format.zones) return {line, {}};
    line = line.substr(0, ZONE_LINE_KEEP);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {line, {}};
    std::string_view rest = line.substr(tab + 1);
    // The digest stops at a second tab, so "a\tb\tc" gives name "a" and digest "b".
    return {line.substr(0, tab), rest.substr(0, rest.find('\t'))};
}

ListRead readList(const ListFormat& format,
                  const std::function<bool(const std::string& line, const ListEntry& entry)>& visit) {
    FilePtr f = openFile(listFilePath(format), "r");
    if (!f) return ListRead::notOpened;
    std::string line;
    while (readLine(f.get(), line))
        if (!visit(line, splitListLine(format, line))) return ListRead::done;
    return std::ferror(f.get()) ? ListRead::readFailed : ListRead::done;
}
