#pragma once
// File helpers of the synthesis code.
#include <filesystem>
#include <string>

namespace brookvoice::tts_files {

// The whole file's bytes. Throws std::filesystem::filesystem_error naming
// the file and the system's reason when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);

// Whether anything (a file, a folder, even a dangling link) is at the path:
// a present file is never verified, replaced or deleted by the synthesis code.
bool existsAt(const std::filesystem::path& path);

}  // namespace brookvoice::tts_files
