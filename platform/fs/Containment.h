#pragma once
// Whether an entry of a folder stays inside that folder once symbolic links
// are resolved: the test a reader applies before it reads a file that anyone
// able to write into the folder could have replaced by a link to elsewhere.
#include <filesystem>

namespace platform {

// True when `entry` (a direct entry of `dir`) is not a symbolic link, or is
// one whose resolved path lies below the resolved path of `dir`. A missing
// entry, or a link that can't be resolved, is not inside. Only a link can
// lead out: a plain entry's resolved path is the folder's and its own name.
bool liesInside(const std::filesystem::path& entry, const std::filesystem::path& dir);

}  // namespace platform
