#pragma once
// "transcribe.log": one timestamped line per event of a session folder.
#include <filesystem>
#include <string>

namespace scribwell {

// Appends "<UTC time> <line>\n" to the folder's "transcribe.log" (created
// private to the user, 0600, on first use), through the folder's handle:
// anything but a regular file under that name (a pipe, a link, a folder)
// takes no line and holds nothing up. Never fails: a problem goes to
// standard error.
void appendSessionLog(const std::string& line, const std::filesystem::path& dir);

}  // namespace scribwell
