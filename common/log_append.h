// Appending one line to a log so that it is there whole or not at all, and
// taking it back when the count that goes with it cannot be written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/file_identity.h"
#include "common/stdio_file.h"

// Lines appended while one of these is open stay open to be taken back: a
// click or a display is counted only after its lines are written, and a
// count that cannot be written takes them back. Each log stays locked (flock
// on the log itself) until keep() or takeBack(). A journal lives within one
// request: the campaign store opens it around a count (common/file_store.cpp).
class LineJournal {
public:
    LineJournal();
    ~LineJournal();  // takes back what was not kept
    LineJournal(const LineJournal&) = delete;
    LineJournal& operator=(const LineJournal&) = delete;

    void keep();
    void takeBack();

    struct Line;

private:
    friend bool appendLine(const std::string&, const std::string&, const std::string&);
    std::vector<Line> lines_;
    LineJournal* outer_;
};

struct LineJournal::Line {
    int fd;
    long before;   // length of the log before the line
    bool created;  // the log did not exist before the line
    std::string path;
    std::unique_ptr<FileLock> guard;
};

// While one of these is open, appendLine writes nothing and collects the
// lines here instead: the shared store sends a count's lines to the server
// in the same step as the count (common/redis_store.cpp).
class LineCapture {
public:
    LineCapture();
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    struct Line {
        std::string path;
        std::string text;
    };
    std::vector<Line> lines;

private:
    LineCapture* outer_;
};

// Appends `line` to the log at path under an exclusive flock of the log, and,
// when guardLock is not empty, a shared lock on that lock file (nonssi.log:
// the pruner's lock). On any failure the log is left as it was (cut back to
// its length before, or removed when it was created for the line) and false
// is returned.
bool appendLine(const std::string& path, const std::string& line, const std::string& guardLock = "");

// Opens the log at path (created when missing: `created`) with `access`
// (open flags such as O_WRONLY | O_APPEND) and takes an exclusive flock on
// it. The lock counts only when the path still names the locked file: a
// take-back or a rotation may have removed or renamed it while this process
// waited, and then the path is opened anew. `held` gets the locked file's
// identity and length. The descriptor, or -1.
int openLocked(const std::string& path, bool& created, int access, FileIdentity& held);
