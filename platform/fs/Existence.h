#pragma once
// Whether something is at a path, as a plain yes or no that never throws: a
// path that can't be examined (a folder without search permission, a name
// too long) counts as nothing there.
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace platform {

// True when the path leads to a file, a folder or any other object,
// following symbolic links: a link that leads nowhere is nothing.
bool pathExists(const std::filesystem::path& path) noexcept;

// True when there is an entry at the path itself, a symbolic link counting
// as one even when it leads nowhere: the test before taking a name.
bool entryExists(const std::filesystem::path& path) noexcept;

// What is at the path, links followed (nothing is opened): nothing when
// nothing is there or it can't be looked at.
std::optional<struct stat> statusOf(const std::filesystem::path& path) noexcept;

}  // namespace platform
