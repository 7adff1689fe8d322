/*
 * Decides whether a folder's entry leads out of it, by comparing realpath results when the entry
 * is a symbolic link.
 */
#include "platform/fs/Containment.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace platform {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> resolved(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}
}  // namespace

bool liesInside(const fs::path& entry, const fs::path& dir) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    auto target = resolved(entry);
    auto folder = resolved(dir);
    // The added slash keeps "/data2/x" from passing as inside "/data"; the root already ends in
    // one. A link to the folder itself doesn't count as inside.
    return target && folder && target->starts_with(*folder == "/" ? *folder : *folder + "/");
}

}  // namespace platform
