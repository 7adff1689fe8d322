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

}  // namespace platform
