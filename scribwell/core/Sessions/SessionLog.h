#pragma once
// "transcribe.log": one timestamped line per event of a session folder.
#include <filesystem>
#include <string>

namespace scribwell {

// Appends "<UTC time> <line>\n" to the folder's "transcribe.log" with one
// write (created private to the user, 0600, on first use). Never fails: a problem goes to
// standard error.
void appendSessionLog(const std::string& line, const std::filesystem::path& dir);

}  // namespace scribwell
