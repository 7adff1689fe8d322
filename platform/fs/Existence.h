#pragma once
// Whether something is at a path, and whether this process may read, write
// or run it, as a plain yes or no that never throws: a path that can't be
// examined (a folder without search permission, a name too long) counts as
// nothing there, and as nothing this process may use.
#include <filesystem>

namespace platform {

// True when the path leads to a file, a folder or any other object,
// following symbolic links: a link that leads nowhere is nothing.
bool pathExists(const std::filesystem::path& path) noexcept;

// True when there is an entry at the path itself, a symbolic link counting
// as one even when it leads nowhere: the test before taking a name.
bool entryExists(const std::filesystem::path& path) noexcept;

// Whether this process may read, or write, what the path leads to, as the
// system's permission check answers now (for a folder: list it, or make and
// remove entries in it).
bool mayRead(const std::filesystem::path& path) noexcept;
bool mayWrite(const std::filesystem::path& path) noexcept;

// True when the path leads to a regular file this process may run.
bool isRunnableFile(const std::filesystem::path& path) noexcept;

}  // namespace platform
