#include "platform/loader/ExecutablePath.h"

#include <system_error>

namespace platform {
namespace fs = std::filesystem;

std::optional<fs::path> executablePath() {
    static const fs::path self = "/proc/self/exe";
    std::error_code ec;
    fs::path resolved = fs::canonical(self, ec);
    // A file removed since it started still has a name the system gives.
    if (ec) resolved = fs::read_symlink(self, ec);
    if (ec || resolved.empty()) return std::nullopt;
    return resolved;
}

}  // namespace platform
