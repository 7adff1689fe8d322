#include "scribwell/core/Config/ConfigWarning.h"

#include "platform/fs/StandardError.h"

namespace scribwell::config_text {

void warn(const std::string& line) {
    // The line may quote the file (a key's name, a value): nothing in it may
    // steer the terminal, which the writer sees to. Written whole, so that
    // concurrent warnings never interleave within a line.
    platform::writeStandardError(line + "\n");
}

}  // namespace scribwell::config_text
