/*
 * Loops around write and pwrite that move on by what the kernel took until nothing is left; a size
 * of 0 returns 0 without a system call.
 */
#include "platform/fs/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int writeAll(int fd, const void* bytes, size_t size) {
    auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        size -= size_t(n);
    }
    return 0;
}

int writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

int pwriteAll(int fd, const void* bytes, size_t size, off_t offset) {
    auto* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        p += n;
        size -= size_t(n);
        // 100 bytes at 4096, cut short after 60, go on with 40 at 4156.
        offset += off_t(n);
    }
    return 0;
}

}  // namespace platform
