#include "scribwell/core/Config/ConfigWarning.h"

#include "platform/fs/StandardError.h"
#include "scribwell/core/Support/TerminalText.h"

namespace scribwell::config_text {

void warn(const std::string& line) {
    // The line may quote the file (a key's name, a value): nothing in it may steer the terminal.
    // Written whole, so that concurrent warnings never interleave within a line.
    platform::writeStandardError(TerminalText::printable(line) + "\n");
}

}  // namespace scribwell::config_text
