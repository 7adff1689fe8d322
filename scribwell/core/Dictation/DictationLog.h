#pragma once
// Dictation's lines in the system log (subsystem "veskapp.scribwell",
// category "dictation").
#include <string>

namespace scribwell {

void dictationLog(const std::string& line);

}  // namespace scribwell
