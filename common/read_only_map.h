// Read-only view of the first bytes of an open file, for the scans that look
// at a few bytes of every record (kampane.dat) or every line (nonssi.log).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The first `length` bytes of an open file: mapped, or read into memory when
// the file cannot be mapped. `sparse` when only a few bytes here and there
// will be looked at, so that only their pages are mapped; otherwise the whole
// range is mapped at once. The file must not be cut shorter while the view
// is in use (kampane.dat: hold the campaign lock).
class ReadOnlyMap {
public:
    ReadOnlyMap(int fd, std::size_t length, bool sparse);
    ~ReadOnlyMap();
    ReadOnlyMap(const ReadOnlyMap&) = delete;
    ReadOnlyMap& operator=(const ReadOnlyMap&) = delete;

    std::string_view view() const { return {data_, size_}; }
    // A mapping follows the file's later writes; a copy does not.
    bool mapped() const { return mapped_ != nullptr; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapped_ = nullptr;
    std::string copy_;
};
