#pragma once
// The record of the setup wizard ("setup.json" in the configuration folder),
// as far as the start-up and the main menu read and reset it.
#include <filesystem>
#include <optional>

namespace scribwell {

class SetupState {
public:
    // "~/.config/vesk-scribwell/setup.json" of the current home.
    static std::filesystem::path path();
    // The whole number under "version"; none when the file is missing,
    // unreadable, not a JSON object or has no whole-number "version".
    static std::optional<long long> completedVersion(const std::filesystem::path& at);
    // Forgets that setup was completed, so that the wizard opens at launch:
    // only a remembered "system_audio_heard_at" stays; without it the file
    // goes. Throws platform::FileError when the file cannot be rewritten.
    static void reset(const std::filesystem::path& at);
};

}  // namespace scribwell
