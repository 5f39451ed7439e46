#pragma once
// Whole transfers on a file descriptor: a signal or a short transfer does not
// cut a read or write short, only the end of the file or an error does.
#include <cstddef>

namespace lumora {

// Writes size bytes; returns how many were written, size unless write failed
// (errno then says why).
std::size_t WriteAll(int fd, const void* data, std::size_t size);
// Reads up to size bytes; returns how many were read, fewer than size at the
// end of the file or when read failed (errno then says why).
std::size_t ReadAll(int fd, void* data, std::size_t size);

} // namespace lumora
