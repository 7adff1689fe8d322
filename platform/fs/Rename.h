#pragma once
// A rename that never replaces what is already at the new name, so a name
// chosen as free can't overwrite something that appeared there meanwhile.
#include <filesystem>

namespace platform {

// Moves the file or folder `from` to `to` (same file system). Returns false,
// changing nothing, when something (even a dangling link) exists at `to`.
// Throws FileError for any other failure.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
