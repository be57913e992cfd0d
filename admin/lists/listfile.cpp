// Reading, appending and rewriting the classification lists.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "admin/front/tervio.h"
#include "admin/lists/lists.h"
#include "common/atomic_file.h"
#include "common/cgi.h"
#include "common/html.h"
#include "common/settings.h"

namespace {

const char* const OPEN_FILE = "Unsuccessful attempt to open the file:";

std::string keyOf(const ListFile& list, const std::string& line) {
    return list.keyBeforeTab ? line.substr(0, line.find('\t')) : line;
}

FilePtr openList(const std::string& path, const char* message) {
    FilePtr f = openFile(path, "r");
    if (!f) tvChyba(message, path.c_str());
    return f;
}

// Every line, line end removed; a list that cannot be read (a directory in
// its place, an I/O error) is fatal like one that cannot be opened.
void eachLine(FILE* f, const std::string& path, const char* message,
              const std::function<void(std::string&)>& each) {
    std::string line;
    while (readLine(f, line)) each(line);
    if (std::ferror(f)) tvChyba(message, path.c_str());
}

void forEachLine(const ListFile& list, const std::function<void(std::string&)>& each) {
    std::string path = listPath(list);
    FilePtr f = openList(path, list.openMsg);
    eachLine(f.get(), path, list.openMsg, each);
}

// The line as read, every byte of it, and its line end.
bool writeLine(FILE* f, const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fputc('\n', f) != EOF;
}

}  // namespace

std::string listPath(const ListFile& list) { return std::string(tvIniPathData) + list.name; }

ListLock::ListLock(const ListFile& list) : lock_(listPath(list) + ".lck") {
    if (!lock_.locked()) tvChyba("Unsuccessful attempt to lock the file:", (listPath(list) + ".lck").c_str());
}

void listOptions(const ListFile& list) {
    forEachLine(list, [&](std::string& line) {
        std::fprintf(cgiOut, "<option>%s</option>\n", htmlEsc(keyOf(list, line)).c_str());
    });
}

int listCount(const ListFile& list, const std::string& key) {
    int count = 0;
    forEachLine(list, [&](std::string& line) {
        if (keyOf(list, line) == key) ++count;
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
    bool ok = measured;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (!ok) {
        if (measured && ::ftruncate(fd, st.st_size) != 0) {}
        tvChyba(list.appendMsg, path.c_str());
    }
}

void listRewrite(const ListFile& list, const std::function<bool(std::string&)>& edit,
                 const std::string* extra) {
    std::string path = listPath(list);
    FilePtr in = openList(path, OPEN_FILE);
    AtomicFile out(path);
    if (!out.ok()) tvChyba(list.createMsg, path.c_str());
    eachLine(in.get(), path, OPEN_FILE, [&](std::string& line) {
        if (edit(line)) writeLine(out.get(), line);
    });
    if (extra) writeLine(out.get(), *extra);
    if (!out.commit()) tvChyba(list.createMsg, path.c_str());
}
