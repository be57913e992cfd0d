// Whole-file replacement: write a uniquely named temporary file in the
// target's directory, flush it to disk and rename it over the target, so the
// target is always either the old or the new content, never partial.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile {
public:
    // Creates the temporary file beside target; ok() tells whether it worked.
    explicit AtomicFile(std::string target);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return file_ != nullptr; }
    FILE* get() const { return file_; }
    const std::string& tempPath() const { return temp_; }
    // Flush, fsync, close and rename over the target; false on any failure
    // (the target is then untouched and the temporary file removed).
    bool commit();

private:
    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
    bool committed_ = false;
};
