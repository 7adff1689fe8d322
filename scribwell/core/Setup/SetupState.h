#pragma once
// "setup.json" in the configuration folder: how far the first-run setup has
// come (completed, postponed, reminded) and when the system-audio tone test
// was last heard. Every operation swallows file errors: a damaged or missing
// file reads as empty and a failed write leaves the previous file whole.
#include <filesystem>
#include <optional>

#include "scribwell/core/Sessions/IsoDate.h"

namespace scribwell {

class SetupState {
public:
    static constexpr int currentVersion = 1;

    // "setup.json" beside "config.json" of the current home.
    static std::filesystem::path path();

    // The integer under "version"; none when missing, unreadable, not an
    // object or not an integer.
    static std::optional<long long> completedVersion(const std::filesystem::path& at);
    // Whether the setup window opens at this launch.
    static bool opensAtLaunch(SystemTime now, const std::filesystem::path& at);
    // Records the reminder when a postponement is on file.
    static void markRemindedIfPostponed(SystemTime now, const std::filesystem::path& at);
    static void postpone(SystemTime now, const std::filesystem::path& at);
    // True for the first completion.
    static bool markCompleted(const std::filesystem::path& at);
    // Forgets the progress, keeping only the tone-test date (or removing the file).
    static void reset(const std::filesystem::path& at);
    static std::optional<SystemTime> systemAudioHeardAt(const std::filesystem::path& at);
    static void rememberSystemAudioHeard(SystemTime now, const std::filesystem::path& at);
};

}  // namespace scribwell
