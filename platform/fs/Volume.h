#pragma once
// What the file system holding a path says about itself.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

class OpenFolder;

// The bytes an unprivileged user may still write on the file system holding
// `path`; nothing when it can't be examined.
std::optional<int64_t> freeBytesOnVolume(const std::filesystem::path& path);

// True when the file system holding `path` is mounted read-only, or has
// turned itself read-only after an error; false when it is writable or
// can't be examined.
bool volumeIsReadOnly(const std::filesystem::path& path);
// The same for the file system holding a folder already open.
bool volumeIsReadOnly(const OpenFolder& folder);

}  // namespace platform
