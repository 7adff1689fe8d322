#include "scribwell/core/Config/ConfigWarning.h"

#include <unistd.h>

#include "scribwell/core/Support/TerminalText.h"

namespace scribwell::config_text {

void warn(const std::string& line) {
    // The line may quote the file (a key's name, a value): nothing in it may steer the terminal.
    std::string text = TerminalText::printable(line) + "\n";
    // One write, so that concurrent warnings never interleave within a line.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace scribwell::config_text
