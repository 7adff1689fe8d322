#include "scribwell/core/Installation/AgentCLI.h"

#include <ctime>
#include <string>

#include "platform/fs/MoveAside.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Config/Home.h"

namespace scribwell {
namespace fs = std::filesystem;

fs::path AgentCLI::path() { return Home::current().url / ".local" / "bin" / "scribwell"; }

const std::vector<fs::path>& AgentCLI::managedCLIs() {
    static const std::vector<fs::path> paths{"/usr/bin/scribwell", "/usr/local/bin/scribwell"};
    return paths;
}

bool AgentCLI::providedByPackageManager(const fs::path& executable, const std::vector<fs::path>& managed) {
    std::error_code error;
    auto self = fs::canonical(executable, error);
    if (error) return false;
    for (const auto& candidate : managed) {
        std::error_code e;
        auto resolved = fs::canonical(candidate, e);
        if (!e && resolved == self) return true;
    }
    return false;
}

bool AgentCLI::link(const fs::path& at, const fs::path& to, std::chrono::system_clock::time_point now) {
    auto status = fs::symlink_status(at);
    if (fs::is_symlink(status)) {
        if (fs::read_symlink(at) == to) return false;
        fs::remove(at);
    } else if (fs::exists(status)) {
        // Installed straight into "~/.local" the executable is this very
        // file: there is nothing to link, and moving it aside would leave a
        // link pointing at itself.
        std::error_code error;
        if (fs::equivalent(at, to, error) && !error) return false;
        std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm parts{};
        ::gmtime_r(&t, &parts);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%Y%m%d", &parts);
        // Never replace an earlier copy moved aside the same day: the first
        // free "<name>.legacy-<date>", "<name>.legacy-<date>-2", … is taken.
        const std::string mark = std::string(".legacy-") + stamp;
        const auto moved = platform::moveAside(platform::OpenFolder(at.parent_path()), at.filename().string(), {.mark = mark});
        if (!moved) throw fs::filesystem_error("cannot move aside", at, std::error_code(moved.errorNumber, std::generic_category()));
    }
    fs::create_directories(at.parent_path());
    fs::create_symlink(to, at);
    return true;
}

}  // namespace scribwell
