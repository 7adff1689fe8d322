#pragma once
// Making what was written survive a power cut: a file's data, and its name
// in its folder, are on the disk before anything that relies on them goes on
// (the file it replaces, or the originals deleted once it exists).
#include <filesystem>

namespace platform {

// Flushes a file's data to the disk, then the folder that names it; for a
// folder, its entries and then its own name in its parent. Throws FileError
// (AtomicFile.h).
void makeDurable(const std::filesystem::path& path);

// Puts the finished file `from` in the place of `to` (on the same file
// system): `from` is flushed, renamed over `to`, and the folder of `to` is
// flushed. Throws FileError. A failure to flush `from` leaves `to` as it
// was; a failure after the rename leaves the new file at `to`, not known to
// be on the disk, and the caller decides what that means.
void durableReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform
