#pragma once
// Where the running executable is: the one place the program asks the
// system for its own file.
#include <filesystem>
#include <optional>

namespace platform {

// The running executable's file, symbolic links resolved; nothing when the
// system can't tell.
std::optional<std::filesystem::path> executablePath();

}  // namespace platform
