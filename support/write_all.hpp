#pragma once

#include <cstddef>

namespace support {

// Writes all `size` bytes to `fd`, going on after short and interrupted writes. Returns 0, or
// the errno of the write that failed. Only calls write(2), so a forked child may use it.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace support
