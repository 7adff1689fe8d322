#pragma once
// A warning about the configuration file, written to standard error.
#include <string>

namespace scribwell::config_text {

// Writes one whole line (a line break is added) to standard error.
void warn(const std::string& line);

}  // namespace scribwell::config_text
