#pragma once
// Trimming of white space and line breaks at both ends, Unicode-aware for
// the space and line-separator characters a hand-edited file may hold.
#include <string>
#include <string_view>

namespace scribwell::config_text {

std::string trimmed(std::string_view text);
inline bool isBlank(std::string_view text) { return trimmed(text).empty(); }

// Writes one whole line (a line break is added) to standard error.
void warn(const std::string& line);

}  // namespace scribwell::config_text
