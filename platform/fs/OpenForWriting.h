#pragma once
// Whether some process still holds a file open for writing (a copy that
// stalled halfway, a download, an editor), as the kernel counts the file's
// writers: no search through other processes. The kernel refuses a read
// lease on a file that anyone has open for writing, or mapped shared and
// writable, so the answer is a lease asked for and let go at once.
#include <filesystem>
#include <optional>

namespace platform {

// True while any process, this one included, has the regular file at
// `path` open for writing; false when none has. Nothing when it can't be
// told: nothing there, not a regular file, a file system without leases
// (some network ones), or a file of another user without the right to take
// a lease on it.
std::optional<bool> heldOpenForWriting(const std::filesystem::path& path) noexcept;

}  // namespace platform
