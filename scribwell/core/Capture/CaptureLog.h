#pragma once
// Diagnostics of the capture layer: one line on standard error per call,
// written with a single system call so lines from several threads don't mix.
#include <string>

namespace scribwell {

void captureLog(const std::string& line);

// What every capture notes as it starts (the formats it runs with), for the
// program's log rather than the terminal.
void captureNote(const std::string& line);

}  // namespace scribwell
