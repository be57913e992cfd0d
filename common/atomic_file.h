// Whole-file replacement: write a uniquely named temporary file in the
// target's directory, flush it to disk and rename it over the target, so the
// target is always either the old or the new content, never partial.
// Creating one removes the stale temporary files of the same target.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// A temporary file is named ATOMIC_TEMP_MARK, the target's file name, ".",
// and six random characters: ".tmp.kampane.dat.Ab12Cd".
inline const std::string ATOMIC_TEMP_MARK = ".tmp.";
// A temporary file of the same target this old is left over from a rewrite
// that was killed; the next rewrite removes it.
constexpr std::time_t ATOMIC_TEMP_MAX_AGE_SECONDS = 60 * 60;

// The name that temporary files for target begin with (without directory).
std::string atomicTempPrefix(const std::string& target);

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
    // Flush, fsync, close and rename over the target; false on any failure
    // (the target is then untouched and the temporary file removed).
    bool commit();

private:
    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
    bool committed_ = false;
};
