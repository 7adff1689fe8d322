#pragma once
// The command-line link "~/.local/bin/scribwell" that lets a terminal reach
// the installed copy.
#include <chrono>
#include <filesystem>
#include <vector>

namespace scribwell {

class AgentCLI {
public:
    // "~/.local/bin/scribwell" of the current home.
    static std::filesystem::path path();
    // Where package managers put the command.
    static const std::vector<std::filesystem::path>& managedCLIs();
    // True when one of `managed`, links resolved, is the executable itself.
    static bool providedByPackageManager(const std::filesystem::path& executable,
                                         const std::vector<std::filesystem::path>& managed);

    // Makes `at` a symbolic link to `to`. False when it already was one (nothing
    // changed); true when it was created or re-pointed. A regular file in the
    // way is moved aside as "<name>.legacy-<yyyymmdd>" (then "-2", "-3"...),
    // unless it is `to` itself (links resolved): then nothing changes and the
    // answer is false. Throws std::filesystem::filesystem_error.
    static bool link(const std::filesystem::path& at, const std::filesystem::path& to,
                     std::chrono::system_clock::time_point now);
};

}  // namespace scribwell
