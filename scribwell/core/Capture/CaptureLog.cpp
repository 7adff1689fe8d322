#include "scribwell/core/Capture/CaptureLog.h"

#include <unistd.h>

namespace scribwell {

void captureLog(const std::string& line) {
    std::string text = line;
    text.push_back('\n');
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(2, data, left);
        if (n <= 0) return;
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace scribwell
