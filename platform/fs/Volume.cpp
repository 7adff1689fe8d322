#include "platform/fs/Volume.h"

#include <sys/statvfs.h>

#include "platform/fs/OpenFolder.h"

namespace platform {

std::optional<int64_t> freeBytesOnVolume(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool volumeIsReadOnly(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

bool volumeIsReadOnly(const OpenFolder& folder) {
    struct statvfs info {};
    if (folder.fd() < 0 || ::fstatvfs(folder.fd(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace platform
