/*
 * Writes a whole buffer to a descriptor, moving past each partial write and retrying on EINTR, and
 * returns 0 or the failing errno.
 */
#include "support/write_all.hpp"

#include <cerrno>

#include <unistd.h>

namespace support {

int write_all(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace support
