#pragma once
// A line in the system's own log (the journal), for what happens outside
// any window or terminal.
#include <string>

namespace platform {

// Notes `line` at the notice level, after `tag`.
void noteInSystemLog(const std::string& tag, const std::string& line);

}  // namespace platform
