// Reading, appending and rewriting the classification lists.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/atomic_file.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/io.h"
#include "common/settings.h"

namespace {

const char* const OPEN_FILE = "Unsuccessful attempt to open the file:";

// Every line and its entry; a list that cannot be opened or read (a
// directory in its place, an I/O error) is fatal with `message`.
void forEachEntry(const ListFile& list, const char* message,
                  const std::function<void(const std::string&, const ListEntry&)>& each) {
    ListRead r = readList(list.format, [&](const std::string& line, const ListEntry& entry) {
        each(line, entry);
        return true;
    });
    if (r != ListRead::done) tvChyba(message, listPath(list).c_str());
}

// The line as read, every byte of it, and its line end.
bool writeLine(FILE* f, const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fputc('\n', f) != EOF;
}

}  // namespace

std::string listPath(const ListFile& list) { return listFilePath(list.format); }

ListLock::ListLock(const ListFile& list) : lock_(listPath(list) + ".lck") {
    if (!lock_.locked()) tvChyba("Unsuccessful attempt to lock the file:", (listPath(list) + ".lck").c_str());
}

void listOptions(const ListFile& list) {
    forEachEntry(list, list.openMsg, [](const std::string&, const ListEntry& entry) {
        std::fprintf(cgiOut, "<option>%s</option>\n", htmlEsc(entry.name).c_str());
    });
}

int listCount(const ListFile& list, const std::string& key) {
    int count = 0;
    forEachEntry(list, list.openMsg, [&](const std::string&, const ListEntry& entry) {
        if (entry.name == key) ++count;
    });
    return count;
}

void listAppend(const ListFile& list, const std::string& line) {
    std::string path = listPath(list);
    FilePtr f = openFile(path, "a+");
    if (!f) tvChyba(list.appendMsg, path.c_str());
    bool lastLineOpen = std::fseek(f.get(), -1, SEEK_END) == 0 && std::fgetc(f.get()) != '\n';
    // Written past stdio, so no buffered piece can follow at exit; a piece
    // that did get in (a zone without its whole digest) is cut off again.
    std::string bytes = (lastLineOpen ? "\n" : "") + line + "\n";
    int fd = ::fileno(f.get());
    struct stat st{};
    const bool measured = ::fstat(fd, &st) == 0;
    if (!measured || !writeFull(fd, bytes)) {
        if (measured && ::ftruncate(fd, st.st_size) != 0) {}
        tvChyba(list.appendMsg, path.c_str());
    }
}

void listRewrite(const ListFile& list, const std::function<bool(std::string&, const ListEntry&)>& edit,
                 const std::string* extra) {
    std::vector<std::string> lines;
    forEachEntry(list, OPEN_FILE, [&](const std::string& line, const ListEntry& entry) {
        std::string kept = line;
        if (edit(kept, entry)) lines.push_back(std::move(kept));
    });
    if (extra) lines.push_back(*extra);
    std::string path = listPath(list);
    AtomicFile out(path);
    if (!out.ok()) tvChyba(list.createMsg, path.c_str());
    for (const std::string& line : lines) writeLine(out.get(), line);
    if (!out.commit()) tvChyba(list.createMsg, path.c_str());
}
