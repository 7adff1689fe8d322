#include "platform/fs/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/fs/OpenFolder.h"

namespace platform {

namespace {

// Whether the super block of the mount `id` says it is read-only. A file
// system that meets an error may turn itself read-only without a remount
// (an ext4 mounted with errors=remount-ro, on kernels that mark it
// "emergency_ro"): statvfs then still calls it writable, while every write
// fails with EROFS. Only the mount table's super options tell.
bool superBlockReadOnly(uint64_t id) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext4 /dev/root rw,errors=remount-ro"
        // (spaces within fields are escaped as \040).
        std::istringstream fields(line);
        uint64_t mountId = 0;
        if (!(fields >> mountId) || mountId != id) continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) return false;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        if (!(rest >> type >> source >> options)) return false;
        std::istringstream list(options);
        for (std::string option; std::getline(list, option, ',');)
            if (option == "ro" || option == "emergency_ro") return true;
        return false;
    }
    return false;
}

bool turnedReadOnly(int dirfd, const char* path, int flags) {
    struct statx info {};
    if (::statx(dirfd, path, flags, STATX_MNT_ID, &info) != 0 || (info.stx_mask & STATX_MNT_ID) == 0) return false;
    return superBlockReadOnly(info.stx_mnt_id);
}

}  // namespace

std::optional<int64_t> freeBytesOnVolume(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool volumeIsReadOnly(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0 || turnedReadOnly(AT_FDCWD, path.c_str(), 0);
}

bool volumeIsReadOnly(const OpenFolder& folder) {
    struct statvfs info {};
    if (folder.fd() < 0 || ::fstatvfs(folder.fd(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0 || turnedReadOnly(folder.fd(), "", AT_EMPTY_PATH);
}

}  // namespace platform
