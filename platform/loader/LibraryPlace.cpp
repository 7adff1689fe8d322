/*
 * Judges files and folders by their owner and permission bits. Each check answers with the reason
 * for a refusal, or with nothing when it passes, so a filled result means no. fileRefusal runs the
 * checks from the containing folder to the file, then on the folder that the resolved path leads
 * to.
 */
#include "platform/loader/LibraryPlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Why others may change what stands at `path` (followed if a link), which
// must be `folder` or not; nothing when only the user or root can.
std::optional<std::string> writableByOthers(const fs::path& path, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path.string() + " can't be looked at: " + std::strerror(errno);
    if (folder && !S_ISDIR(st.st_mode)) return path.string() + " is no folder";
    if (!folder && !S_ISREG(st.st_mode)) return path.string() + " is no regular file";
    // The owner matters whatever the mode says, because an owner can change the mode at any time.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return path.string() + " belongs to another user";
    // Mode 0755 passes and 0775 is refused for its group bit. The sticky bit makes no exception,
    // so 1777 is refused too.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return path.string() + " may be written by others (mode " + mode + ")";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LibraryPlace::folderRefusal(const fs::path& folder) {
    if (!folder.is_absolute()) return "\"" + folder.string() + "\" is no absolute path";
    return writableByOthers(folder, true);
}

std::optional<std::string> LibraryPlace::fileRefusal(const fs::path& path) {
    if (!path.is_absolute()) return "\"" + path.string() + "\" is no absolute path";
    if (auto why = writableByOthers(path.parent_path(), true)) return why;
    if (auto why = writableByOthers(path, false)) return why;
    std::error_code error;
    const fs::path target = fs::canonical(path, error);
    if (error) return path.string() + " can't be looked at: " + error.message();
    // Also true when a folder higher up is a link. The stat above followed links, so the target
    // file itself has been checked already and just its folder remains.
    if (target != path) {
        if (auto why = writableByOthers(target.parent_path(), true)) return why;
    }
    return std::nullopt;
}

}  // namespace platform
