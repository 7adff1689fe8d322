#pragma once
// The flushes the durable writes of this folder share (AtomicFile.cpp,
// Durable.cpp); not for use outside it.
#include <filesystem>

namespace platform::detail {

// Flushes a regular file's data, or a folder's entries, to the disk: 0, or
// the error number. A file system that can't flush a folder counts as done.
int syncPath(const std::filesystem::path& path, bool folder);
int syncFolder(const std::filesystem::path& folder);

}  // namespace platform::detail
