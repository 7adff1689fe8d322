#pragma once
// What the application controller is built from. The services that run on
// this machine (recording sessions, transcription, sweeps, the network and
// power watchers) have working defaults; each window, panel and service of
// another area comes through a factory that the executable installs once
// that area is part of the build. An absent factory means the piece is not
// there: its menu items are hidden and requests for it say so.
//
// Tests replace any of them.
#include <QRect>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Recording/AutoRecordedSession.h"

namespace platform {
class NetworkMonitor;
class SystemPower;
}  // namespace platform

namespace scribwell {

class AboutWindowSurface;
class DictationService;
class FeedbackService;
class LiveTranscriptionService;
class MediaImportService;
class MeetingNotesService;
class MenuBarSurface;
class PhoneInboxService;
class RecordOfferSurface;
class RecordingPillSurface;
class RecordingSession;
class RecordingsWindowSurface;
class SettingsWindowSurface;
class SetupWindowSurface;
class StatusWindowSurface;
class TranscriptionCoordinator;
class UpdatesService;
struct MeetingContext;
struct SettingsChange;

struct AppParts {
    template <class T>
    using Make = std::function<std::unique_ptr<T>()>;
    using Path = std::filesystem::path;
    using Time = std::chrono::system_clock::time_point;
    // Something that lives as long as the controller keeps it (a watch, an observer).
    struct Lifetime {
        virtual ~Lifetime() = default;
    };

    // ----- Windows and panels ---------------------------------------------
    std::function<std::unique_ptr<MenuBarSurface>(bool visible)> menuBar;
    Make<StatusWindowSurface> statusWindow;
    Make<RecordingPillSurface> pill;
    Make<RecordOfferSurface> recordOffer;
    std::function<std::unique_ptr<RecordingsWindowSurface>(const Path& root)> recordingsWindow;
    Make<SettingsWindowSurface> settingsWindow;
    Make<SetupWindowSurface> setupWindow;
    Make<AboutWindowSurface> aboutWindow;
    // The open panel that picks files to import; an empty list when cancelled.
    std::function<std::vector<Path>()> chooseMediaFiles;

    // ----- Services of other areas ----------------------------------------
    Make<FeedbackService> feedback;
    Make<UpdatesService> updates;
    Make<DictationService> dictation;
    Make<MeetingNotesService> meetingNotes;
    // Absent: no live transcription (the null service stands in).
    Make<LiveTranscriptionService> liveTranscription;
    // One import service per recordings root.
    std::function<std::unique_ptr<MediaImportService>(const Path& root)> mediaImport;
    Make<PhoneInboxService> phoneInbox;
    // The configuration file's watcher: posts the change notification when
    // another program edits the file (polls `file` every `every` seconds).
    std::function<std::unique_ptr<Lifetime>(const Path& file, double every)> configWatch;
    // Turns each configuration change into `apply` calls, then calls `always`.
    std::function<std::unique_ptr<Lifetime>(std::function<void(const SettingsChange&)> apply,
                                            std::function<void()> always)>
        settingsApplier;

    // ----- Services of this machine (working defaults) --------------------
    std::function<std::unique_ptr<RecordingSession>(const Path& root, const MeetingContext& context,
                                                    RecordingTrigger trigger)>
        makeSession;
    Make<TranscriptionCoordinator> transcription;
    std::function<int(const Path& root)> sweep;
    Make<platform::SystemPower> power;
    std::function<std::unique_ptr<platform::NetworkMonitor>(std::function<void()> onReturn)> network;
    // What the watch of the models learned of an engine's model file.
    enum class ModelJudgement {
        ready,       // it has become ready
        refused,     // a file put in place was refused and set aside
        incomplete,  // a file put in place is cut short and nobody writes to it
    };
    // The watch of the on-device engines' model files: `judged` hears, on
    // any thread, what it learned of an engine's model.
    std::function<std::unique_ptr<Lifetime>(
        std::function<void(const std::string& engine, ModelJudgement judgement)> judged)>
        modelWatch;
    std::function<bool()> microphoneGranted;

    // ----- The desktop --------------------------------------------------
    // `notifyUser`: title, body, session folder, replacing key, brief.
    std::function<void(const std::string&, const std::string&, const std::optional<Path>&,
                       const std::optional<std::string>&, bool)>
        notify;
    // One line to standard error (the line feed is added).
    std::function<void(const std::string&)> log;
    std::function<void()> activate;
    // Asks the application to terminate (through the quit question).
    std::function<void()> quit;
    // Installs the handler of a click on a notification (or its banner).
    std::function<void(std::function<void(const std::optional<Path>&)>)> installNotifications;
    std::function<void(const Path&)> openFolder;
    std::function<void(const std::string&)> copyText;
    std::function<void(const std::string&)> setAppearance;
    std::function<Time()> now;

    // The standard pieces: every default above, the import
    // area's services, the configuration file's watcher with an applier that
    // runs only the after-change steps, and nothing for the areas that are
    // not built yet (the executable's wiring adds the windows it has).
    static AppParts standard();
    // What the running application is built from: `standard()` until the
    // executable's wiring adds its pieces (before `run` starts).
    static AppParts& installed();
};

}  // namespace scribwell
