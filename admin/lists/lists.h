// The classification lists (format: common/list_file.h) as the pages use
// them. Reading needs no lock; every append or rewrite holds the list's
// ListLock, and rewrites replace the file atomically, so a reader always
// finds the old or the new list whole.
#pragma once

#include <functional>
#include <string>

#include "common/list_file.h"
#include "common/stdio_file.h"

struct ListFile {
    ListFormat format;
    const char* openMsg;     // fatal: the list cannot be opened for the options or a count
    const char* appendMsg;   // fatal: the list cannot be opened for appending
    const char* createMsg;   // fatal: the new list cannot be created
};

extern const ListFile ZONES_LIST;

std::string listPath(const ListFile& list);

// Exclusive lock on the list's lock file beside it, for one read-modify-write.
class ListLock {
public:
    explicit ListLock(const ListFile& list);
private:
    FileLock lock_;
};

// "<option>name</option>" per line, in list order.
void listOptions(const ListFile& list);
// Number of lines whose name equals key exactly.
int listCount(const ListFile& list, const std::string& key);
// Appends one line; a last line without its line end gets one first.
void listAppend(const ListFile& list, const std::string& line);
// Rewrites the list: edit may change a line (line end removed; its entry as
// the format splits it beside it) and returns false to drop it; `extra`, when not null, becomes the new last line.
void listRewrite(const ListFile& list, const std::function<bool(std::string& line, const ListEntry& entry)>& edit,
                 const std::string* extra = nullptr);

// The page of the group list or the area list (classlist.cpp serves both).
enum class ClassList { groups, areas };
void classListPage(ClassList which);

// Zone list routines; for a delete or an append (the campaign editor's new
// zone too) the caller holds ListLock(ZONES_LIST).
void tvFrZonyPrint();                                   // zone options
int tvFrZonyPocet(const char* zone);                    // zone count: lines of that name
void tvFrZonyDelete(const char* zone);                  // zone delete
void TvFrZonyNew(const char* zone, const char* digest); // zone append
