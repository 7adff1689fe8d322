#include "platform/fs/Existence.h"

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

std::optional<struct stat> statusOf(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

}  // namespace platform
