// Finding one campaign record without reading whole records: kampane.dat is
// mapped and only the name field of each record is compared, so a click on
// the last of many campaigns costs about as much as one on the first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/kampan.h"

// Read-only view of the first `length` bytes of an open file: mapped, or
// read into memory when the file cannot be mapped. `sparse` when only a few
// bytes here and there will be looked at, so that only their pages are
// mapped; otherwise the whole range is mapped at once. The file must not be
// cut shorter while the view is in use (kampane.dat: hold KampanLock).
class ReadOnlyMap {
public:
    ReadOnlyMap(int fd, std::size_t length, bool sparse);
    ~ReadOnlyMap();
    ReadOnlyMap(const ReadOnlyMap&) = delete;
    ReadOnlyMap& operator=(const ReadOnlyMap&) = delete;

    std::string_view view() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapped_ = nullptr;
    std::string copy_;
};

// Number of the first whole record of the open kampane.dat whose nazev equals
// name exactly (case matters, no prefix match), or -1. An empty name matches
// nothing. A trailing piece shorter than a record is never looked at.
long findKampan(int fd, const char* name);

// The record number `index` as stored (no bytes changed) / written back whole
// in place. False unless the whole record was transferred.
bool readKampanAt(int fd, long index, Kampan& k);
bool writeKampanAt(int fd, long index, const Kampan& k);

// Writes only the counters of record `index` (CelkemZobr to DnesZobr, with
// CelkemKlik and PosledniZobr between) from k. When that fails the bytes of
// `old` are put back, so the record holds the old counts or the new ones.
bool writeCountsAt(int fd, long index, const Kampan& k, const Kampan& old);
