#pragma once
// The times a file system keeps of a file.
#include <chrono>
#include <filesystem>
#include <optional>

namespace platform {

// When the file at `path` was made (its birth time), as the file system
// tells it; nothing where it keeps none or the file can't be looked at.
std::optional<std::chrono::system_clock::time_point> fileBirthTime(const std::filesystem::path& path);

// When the file at `path` was last changed; nothing when it can't be looked at.
std::optional<std::chrono::system_clock::time_point> fileModificationTime(const std::filesystem::path& path);

}  // namespace platform
