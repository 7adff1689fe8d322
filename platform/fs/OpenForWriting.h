#pragma once
// Whether some process still holds a file open for writing (a copy that
// stalled halfway, a download, an editor), as the kernel counts the file's
// writers: the kernel refuses a read lease on a file that anyone has open
// for writing, or mapped shared and writable, so the answer is a lease asked
// for and let go at once. Where no lease can be had, the open files of the
// processes this one may look into are searched instead.
#include <filesystem>
#include <optional>

namespace platform {

// True while any process, this one included, has the regular file at
// `path` open for writing; false when none has. Nothing when it can't be
// told: nothing there, or not a regular file. Where no lease can be had (a
// file system without leases, such as some network ones; leases turned off;
// a file of another user), the answer is `heldOpenForWritingByProcessesSeen`.
std::optional<bool> heldOpenForWriting(const std::filesystem::path& path) noexcept;

// Whether a process this one may look into (its user's, or every one for
// the administrator) has a descriptor open for writing on the regular file
// at `path`, as /proc tells it; a file only mapped is not seen. Nothing when
// it can't be told: nothing there, not a regular file, no /proc.
std::optional<bool> heldOpenForWritingByProcessesSeen(const std::filesystem::path& path) noexcept;

}  // namespace platform
