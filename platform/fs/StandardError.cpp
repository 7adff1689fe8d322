/*
 * Cleans the text, then loops on write until every byte is out or a write fails, retrying after
 * signals.
 */
#include "platform/fs/StandardError.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text/PrintableText.h"

namespace platform {

void writeStandardError(std::string_view text) noexcept {
    std::string printable;
    try {
        printable = PrintableText::of(text);
    } catch (...) {
        return;  // no memory for the line: nobody to tell either
    }
    const char* data = printable.data();
    size_t left = printable.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR) continue;
        // Zero ends it too: going round again without progress might never stop.
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
