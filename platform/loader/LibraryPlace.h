#pragma once
// Whether code may be loaded from a place a setting names. A library (or a
// helper program) is taken only by an absolute path, from a folder and a
// file that nobody but the user and the system can change: one that others
// may write could be swapped for their own code, which would then run as
// the user.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class LibraryPlace {
public:
    // Why nothing is loaded from `folder`: it is no absolute path, can't be
    // looked at, is no folder, or others may write it (it is group- or
    // world-writable, or belongs to someone other than the user or root).
    // Nothing when it may be used.
    static std::optional<std::string> folderRefusal(const std::filesystem::path& folder);
    // The same for the file at `path` and the folder that holds it (and,
    // when `path` is a link, the file and folder it leads to).
    static std::optional<std::string> fileRefusal(const std::filesystem::path& path);
};

}  // namespace platform
