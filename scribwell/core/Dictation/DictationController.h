#pragma once
// Runs push-to-talk dictation: hold a key anywhere, speak, let go, and the
// recognised text is pasted where the cursor is. Lives on the main thread;
// recognition, tidy-up and audio start-up run on threads of their own and
// report back through the main queue. Work that arrives late carries the
// number of its turn and does nothing once the controller has moved on.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Dictation/DictationAudioBuffer.h"
#include "scribwell/core/Dictation/DictationCleanup.h"
#include "scribwell/core/Dictation/DictationDictionary.h"
#include "scribwell/core/Dictation/DictationHistory.h"
#include "scribwell/core/Dictation/DictationKey.h"
#include "scribwell/core/Dictation/DictationKeyTap.h"
#include "scribwell/core/Dictation/DictationKeyTracker.h"
#include "scribwell/core/Dictation/DictationRecognizer.h"
#include "scribwell/core/Dictation/DictationSurfaces.h"
#include "scribwell/core/Dictation/PasteInserter.h"

namespace scribwell {

class DictationController {
public:
    struct Status {
        enum class Kind { loading, failed, off, needsMicrophone, needsAccessibility, ready };
        Kind kind = Kind::off;
        std::optional<double> fraction;  // loading: while the model downloads
        std::string text;                // failed: the error's description; needsAccessibility:
                                         // why this desktop can't give it, when no permission can
        bool operator==(const Status&) const = default;
    };
    static constexpr const char* statusChanged = "scribwell.dictation.statusChanged";

    enum class MeetingMic { exclude, include };
    struct Settings {
        bool enabled = false;
        DictationKey key = DictationKey::standard();
        Config::DictationEngine engine = Config::DictationEngine::parakeet;
        MeetingMic meetingMic = MeetingMic::exclude;
        bool history = true;
        bool bar = true;
        DictationCleanup::Choice cleanup = DictationCleanup::Choice::off;
        bool operator==(const Settings&) const = default;
    };

    struct Timing {
        std::chrono::milliseconds shortestHold{250};
        std::chrono::milliseconds tail{150};
        std::chrono::milliseconds longestHold{300000};
        std::chrono::milliseconds permissionPoll{2000};
    };

    enum class RetryOutcome { recognised, failed, notNow, noAudio };

    // Runs `job` on the main thread after `delay`.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

    struct Parts {
        DictationHUDSurface* hud = nullptr;
        DictationBarSurface* bar = nullptr;  // none: no bar
        PasteInserter* inserter = nullptr;
        Timing timing;
        DictationHistory history{DictationHistory::defaultFile()};
        DictationDictionary dictionary{DictationDictionary::defaultFile()};
        std::function<std::optional<DictationCleanup::Ask>(DictationCleanup::Choice)> makeCleanup = DictationCleanup::ask;
        std::function<std::chrono::milliseconds(const std::string&)> cleanupTimeout = [](const std::string& text) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(DictationCleanup::timeout(text));
        };
        std::function<std::shared_ptr<DictationRecognizer>(Config::DictationEngine)> makeRecognizer;
        std::function<bool()> microphoneGranted = [] { return true; };
        std::function<bool()> accessibilityGranted = [] { return true; };
        std::function<void()> askForAccessibility = [] {};
        // Said with `needsAccessibility` when this desktop has no way at all
        // to watch the key or send the paste; empty otherwise.
        std::function<std::string()> keyAccessUnavailable = [] { return std::string(); };
        std::function<std::optional<std::string>()> frontmostApp = [] { return std::nullopt; };
        // A password field has the focus: nothing is kept or sent to a model.
        std::function<bool()> secureInput = [] { return false; };
        std::function<std::shared_ptr<DictationAudioSource>()> makeStandaloneAudio;
        std::function<std::unique_ptr<DictationKeyTap>(const DictationKey&, std::function<void(DictationKeyTracker::Action)>)>
            makeKeyTap;
        Schedule schedule;
        // Runs a job on the main thread as soon as it can (from any thread).
        std::function<void(std::function<void()>)> post;
    };

    explicit DictationController(Parts parts);
    ~DictationController();
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    // Set by the application controller.
    std::function<void()> onShowHistory, onToggleMeeting, onHistoryChanged;
    // The running recording's microphone (with exclusion when true), or nothing.
    std::function<std::shared_ptr<DictationAudioSource>(bool exclude)> meetingAudio;

    void reloadSettings(const Settings& settings);
    void loadRecognizer();
    void settle();
    void setKeyPaused(bool paused);
    // `done` gets the outcome on the main thread.
    void retry(const DictationRecord& record, std::function<void(RetryOutcome)> done);
    void finishForTermination();

    const Status& status() const;
    const Settings& settings() const;
    const std::optional<std::string>& lastPhrase() const;

    // The routing of one key gesture (what the key tap delivers).
    void route(DictationKeyTracker::Action action);

    // The application's timers and main queue over Qt's event loop.
    static Schedule mainThreadSchedule();
    static std::function<void(std::function<void()>)> mainThreadPost();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace scribwell
