#pragma once
// File helpers of the synthesis code.
#include <filesystem>
#include <string>

namespace brookvoice::tts_files {

// Model assets (lexicons, vocabularies, reading tables) are read whole; a
// file larger than this is refused rather than read into memory.
inline constexpr std::size_t assetSizeLimit = std::size_t(512) << 20;

// The whole regular file's bytes. Throws std::filesystem::filesystem_error
// naming the file and the system's reason when it cannot be read, is not a
// regular file or is larger than the limit.
std::string readWholeFile(const std::filesystem::path& path, std::size_t limit = assetSizeLimit);

// Whether anything (a file, a folder, even a dangling link) is at the path:
// a present file is never verified, replaced or deleted by the synthesis code.
bool existsAt(const std::filesystem::path& path);

}  // namespace brookvoice::tts_files
