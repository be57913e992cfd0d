// Whole transfers on a descriptor: the loops that retry a call interrupted
// by a signal (EINTR) and go on after a short transfer, written once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// All `size` bytes from `offset` (pread) / to `offset` (pwrite). Returns the
// number of bytes transferred: less than size only at the end of the file
// (read) or on an error.
std::size_t readFullAt(int fd, void* buffer, std::size_t size, off_t offset);
std::size_t writeFullAt(int fd, const void* buffer, std::size_t size, off_t offset);

// Writes all bytes at the descriptor's position (write; with O_APPEND, at
// the end). False on any error.
bool writeFull(int fd, std::string_view bytes);
