#pragma once
// The setup form's dealings with the outside world, each a replaceable
// function with a real default: an owner or a test may put another in its
// place before the form is used. The blocking ones are called off the main
// thread.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "scribwell/core/AutoRecord/CalendarChoice.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/LLM/Tooling.h"
#include "scribwell/core/Setup/LoginItemState.h"
#include "scribwell/core/Setup/SetupPermissions.h"
#include "scribwell/core/Setup/TranscriptionChoice.h"

class QFileDialog;

namespace scribwell {

struct SetupServices {
    // Main thread.
    std::function<TranscriptionChoice()> storedTranscription;
    std::function<void(const std::vector<std::string>&, const std::optional<nlohmann::json>&)> write;
    std::function<bool()> parakeetIsHere;
    // Whether dictation's speech model is on this computer: Parakeet v3's
    // supplied copy, or GigaAM's model (which downloads by itself).
    std::function<bool()> dictationModelIsHere;
    std::function<bool()> accessibilityGranted;
    std::function<void()> askAccessibility;
    std::function<LoginItemState()> loginItemState;
    // Throws with the reason when the entry can't be written.
    std::function<LoginItemState()> registerLoginItem;
    // Whether the live transcript's model for the configured transcription
    // language is there (the language as live transcription reads it).
    std::function<bool(const std::string& language)> liveModelReady;
    // Whether the sound server's default input is a microphone, judged as
    // the health report judges it: read (remembered for one turn) and asked
    // again.
    std::function<SetupPermissions::State()> microphoneState;
    std::function<SetupPermissions::State()> requestMicrophone;
    // Why the default input can't be recorded as the microphone, in the
    // health report's words; none when it can.
    std::function<std::optional<std::string>()> microphoneTrouble;
    // The calendars of the configured calendar folder, read off the window
    // thread; the answer comes back on the main thread.
    std::function<void(std::function<void(std::vector<CalendarChoice::Item>)>)> calendarItems;
    // A folder chosen by the user (none when cancelled), starting at `start`;
    // the chooser's title says what the folder is for, its button says `prompt`.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& start, const std::string& title,
                                                       const std::string& prompt)>
        chooseFolder;
    // Asks whether a notification service answers on the session bus; the
    // answer comes back on the main thread.
    std::function<void(std::function<void(bool)>)> probeNotifications;
    // Whether the desktop shows tray icons now (a tray asked at most a second).
    std::function<bool()> trayShown;
    // Follows the desktop's tray: `changed` is called on the main thread
    // each time a tray comes up or goes away, for as long as what this
    // returns is kept.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> followTray;
    // Opens an address in the browser, a folder in the file manager; when
    // nothing opens it, `failed` (if any) is told why, in the user's words,
    // on the main thread.
    std::function<void(const std::string& address, std::function<void(const std::string& why)> failed)> open;

    // Any thread; they block until done.
    std::function<void(std::stop_token)> fetchParakeet;
    std::function<Credentials::Verdict(const Credentials::Check&)> checkKey;
    std::function<SetupPermissions::SystemAudioResult()> playTestTone;
    std::function<std::optional<Tooling::Found>(const std::string&)> findTool;
    std::function<std::optional<std::vector<OllamaClient::Model>>()> ollamaModels;
    std::function<std::vector<float>(const std::function<void(float)>& level, std::stop_token)> captureCheck;
    std::function<std::string(const std::vector<float>&, const std::string& engine)> transcribeCheck;
    // Fetches that model, for the configured language read the same way.
    std::function<void(const std::string& language, const std::function<void(double)>& progress, std::stop_token)>
        downloadLiveModel;

    // Every service with its real body.
    static SetupServices defaults();
    // The folder chooser as `chooseFolder` shows it.
    static void configureFolderDialog(QFileDialog& dialog, const std::filesystem::path& start, const std::string& title,
                                      const std::string& prompt);
    // The login item belongs to the application; it fills these once at
    // start-up and every form made afterwards uses them.
    static void setLoginItem(std::function<LoginItemState()> state, std::function<LoginItemState()> registerItem);
};

}  // namespace scribwell
