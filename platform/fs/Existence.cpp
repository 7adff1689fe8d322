#include "platform/fs/Existence.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

bool pathExists(const fs::path& path) noexcept {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool entryExists(const fs::path& path) noexcept {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool mayRead(const fs::path& path) noexcept { return ::access(path.c_str(), R_OK) == 0; }

bool mayWrite(const fs::path& path) noexcept { return ::access(path.c_str(), W_OK) == 0; }

bool isRunnableFile(const fs::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> entriesHolding(const fs::path& folder, std::string_view inner) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    const int dfd = ::dirfd(d);
    std::string below;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        below.assign(name).append("/").append(inner);
        struct stat st {};
        if (::fstatat(dfd, below.c_str(), &st, 0) == 0) names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
