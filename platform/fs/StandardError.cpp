#include "platform/fs/StandardError.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void writeStandardError(std::string_view text) noexcept {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
