#pragma once
// Turns changes of the configuration file into changes of the running
// application, whoever made them (the settings window, the wizard, the
// command line, a text editor): remembers the few settings that need more
// than a fresh read at their next use and reports each difference once.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scribwell {

class SettingsApplier {
public:
    struct Snapshot {
        bool liveTranscription = false;
        bool menuBarIcon = true;
        bool dockIcon = true;
        std::filesystem::path recordingsRoot;  // standardised
        std::string appearance = "system";
        bool operator==(const Snapshot&) const = default;

        // One fresh reading of "config.json", defaults where keys are absent.
        static Snapshot read();
    };

    struct Change {
        enum class Kind { liveTranscription, recordingsRoot, icons, appearance };
        Kind kind = Kind::icons;
        bool liveTranscription = false;        // `liveTranscription`: the new value
        std::filesystem::path recordingsRoot;  // `recordingsRoot`: the new root
        bool operator==(const Change&) const = default;
    };

    // Reads the current settings (nothing is applied now) and follows every
    // change notice from then on, until the applier goes.
    SettingsApplier(std::function<void(const Change&)> apply, std::function<void()> always);
    ~SettingsApplier();
    SettingsApplier(const SettingsApplier&) = delete;
    SettingsApplier& operator=(const SettingsApplier&) = delete;

    // The handler of one change notice.
    void configChanged();
    const Snapshot& applied() const { return applied_; }

    // Live transcription, icons, recordings root, appearance: in that order.
    static std::vector<Change> changes(const Snapshot& from, const Snapshot& to);
    // A folder written the one way two spellings of it compare equal.
    static std::filesystem::path standardised(const std::filesystem::path& folder);

private:
    struct Watch;
    Snapshot applied_;
    std::function<void(const Change&)> apply_;
    std::function<void()> always_;
    std::unique_ptr<Watch> watch_;
};

}  // namespace scribwell
