#pragma once
// Diagnostics of the capture layer: one line on standard error per call,
// written with a single system call so lines from several threads don't mix.
#include <string>

namespace scribwell {

void captureLog(const std::string& line);

}  // namespace scribwell
