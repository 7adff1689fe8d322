#pragma once
// The flushes and the whole-file replace that the durable writes of this
// folder share (AtomicFile.cpp, Durable.cpp, OpenFolder.cpp); not for use
// outside it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::detail {

// Flushes a regular file's data, or a folder's entries, to the disk: 0, or
// the error number. A file system that can't flush a folder counts as done.
int syncPath(const std::filesystem::path& path, bool folder);
int syncFolder(const std::filesystem::path& folder);
// The same for the folder open as `dirFd` (a descriptor opened only to
// resolve names from is opened again to be flushed).
int syncFolderAt(int dirFd);

// Writes `bytes` into a new temporary file beside `name` in the folder open
// as `dirFd` (created exclusively, with `mode` exactly), flushes it and
// renames it over `name`, then flushes the folder, whose failure no longer
// undoes the write. Throws FileError naming `shown`; on failure `name` is
// untouched and the temporary file is gone.
void replaceAt(int dirFd, const std::string& name, const std::filesystem::path& shown, std::string_view bytes,
               mode_t mode);

}  // namespace platform::detail
