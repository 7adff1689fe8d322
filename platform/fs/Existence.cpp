/*
 * Answers questions about paths through error_code overloads, stat and access, turning failures
 * into a plain no.
 */
#include "platform/fs/Existence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace platform {
namespace fs = std::filesystem;

bool pathExists(const fs::path& path) noexcept {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Unlike pathExists, this examines a link itself and doesn't follow it.
bool entryExists(const fs::path& path) noexcept {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool mayRead(const fs::path& path) noexcept { return ::access(path.c_str(), R_OK) == 0; }

bool mayWrite(const fs::path& path) noexcept { return ::access(path.c_str(), W_OK) == 0; }

bool isRunnableFile(const fs::path& path) noexcept {
    struct stat st {};
    // The file type is tested too, because X_OK on a folder means it may be searched.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace platform
