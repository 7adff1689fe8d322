#pragma once
// Whether this launch is the first one after an update, from the build
// recorded by the last launch.
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

class UpdatedNote {
public:
    // The per-user store of small values the note keeps its build in.
    struct Defaults {
        std::function<std::optional<std::string>(const std::string& key)> text;
        std::function<void(const std::string& key, const std::string& value)> setText;
        std::function<bool(const std::string& key)> flag;
    };
    static constexpr const char* lastRunBuildKey = "VeskLastRunBuild";
    // Set by the updater once it has run in an earlier launch.
    static constexpr const char* updaterLaunchedKey = "VeskUpdaterHasLaunchedBefore";

    // The version to announce, or none. Always records `build` first.
    static std::optional<std::string> versionJustInstalled(const std::string& version, const std::string& build,
                                                           const Defaults& defaults);
};

}  // namespace scribwell
