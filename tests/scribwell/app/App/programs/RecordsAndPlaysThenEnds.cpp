// A process that uses the sound server as the application does, many times
// over, then ends as the application ends: each time an application
// controller records a meeting on its real recorders (from the server named
// by PULSE_SERVER) and stops it, and the recordings window plays the
// meeting; then the controller and the window go, the process's use of the
// sound server ends as at a quit, and main returns. The process holds one
// connection to the server, the program's own, while it records and while
// it plays, and none once its use has ended: there is nothing else to end.
// Its exit status is 0 when every step came; a problem is told on standard
// error.
//
//   records_and_plays_then_ends <times>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "ControllerFakes.h"
#include "platform/audio/PulseConnection.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/app/App/AppParts.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Transcription/TranscriptionCoordinator.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "tests/scribwell/core/Transcription/SessionFixture.h"
#include "tests/support/TurnEventLoop.h"

namespace {
using namespace scribwell;
using namespace controllertest;

// How many of this process's descriptors are connected to the sound
// server's socket (PULSE_SERVER is "unix:<socket>").
int connectionsToTheServer() {
    const char* server = std::getenv("PULSE_SERVER");
    if (!server || std::strncmp(server, "unix:", 5) != 0) return -1;
    const std::string path = server + 5;
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_un peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) continue;
        const size_t room = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
        if (std::string(peer.sun_path, ::strnlen(peer.sun_path, room)) == path) ++count;
    }
    return count;
}

// The server plays a stream of this process.
bool playsOurSound() {
    auto connection = platform::PulseConnection::shared();
    auto streams = connection ? connection->sinkInputs() : std::nullopt;
    if (!streams) return false;
    const std::string pid = std::to_string(::getpid());
    return std::any_of(streams->begin(), streams->end(), [&](const platform::PulseClientStream& stream) {
        auto found = stream.properties.find("application.process.id");
        return found != stream.properties.end() && found->second == pid;
    });
}

bool fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return false;
}

// The controller with its real recorders and transcription queue (a scripted
// engine), the windows it drives stand-ins.
AppParts controllerParts() {
    AppParts p;
    p.menuBar = [](bool) { return std::make_unique<FakeMenuBar>(); };
    p.statusWindow = [] { return std::make_unique<FakeStatusWindow>(); };
    p.pill = [] { return std::make_unique<FakePill>(); };
    p.recordingsWindow = [](const fs::path&) { return std::make_unique<FakeRecordingsWindow>(); };
    p.transcription = [] {
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<pipelinetest::ScriptedEngine>(
            "scripted", TranscriptionInput::perTrack,
            [](const fs::path&, int) { return std::vector<TranscriptSegment>{pipelinetest::line(0.1, 0.9, "hello")}; });
        return std::make_unique<TranscriptionCoordinator>(options);
    };
    p.sweep = [](const fs::path&) { return 0; };
    p.notify = [](const std::string&, const std::string&, const std::optional<fs::path>&, const std::optional<std::string>&,
                  bool) {};
    p.log = [](const std::string&) {};
    p.installNotifications = [](std::function<void(const std::optional<fs::path>&)>) {};
    p.settingsApplier = [](std::function<void(const SettingsChange&)>, std::function<void()>) {
        return std::make_unique<AppParts::Lifetime>();
    };
    return p;
}

// One meeting recorded, stopped and played.
bool recordAndPlay(const fs::path& root, int time) {
    const std::string which = "time " + std::to_string(time) + ": ";
    fs::path dir;
    {
        AppController controller(root, true, controllerParts());
        if (!controller.startSession(RecordingTrigger::manual, {}) || !controller.session())
            return fail(which + "the recording did not start");
        if (!testsupport::turnUntil([&] { return controller.session()->dir().has_value(); }, std::chrono::minutes(1)))
            return fail(which + "the session's folder was never made");
        dir = *controller.session()->dir();
        if (!testsupport::turnUntil([&] { return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0; }, std::chrono::minutes(1)))
            return fail(which + "the tracks hold no audio");
        if (const int held = connectionsToTheServer(); held != 1)
            return fail(which + "recording holds " + std::to_string(held) + " connections to the sound server");
        auto stopped = controller.stopSession("manual");
        if (!testsupport::turnUntil([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, std::chrono::minutes(1)) ||
            !stopped.get())
            return fail(which + "the stop did not finish");
        controller.finishForTermination();
    }
    RecordingsWindow window(root);
    if (!testsupport::turnUntil([&] { return window.scanning == 0; }, std::chrono::minutes(1))) return fail(which + "the window did not list the meeting");
    for (const auto& item : window.everything)
        if (item.dir == dir) window.open(item);
    if (!testsupport::turnUntil([&] { return window.player->streamCount() > 0; }, std::chrono::minutes(1))) return fail(which + "the meeting has no player");
    window.player->start();
    if (!testsupport::turnUntil([&] { return window.player->isPlaying() && playsOurSound(); }, std::chrono::minutes(1)))
        return fail(which + "the meeting did not play");
    if (const int held = connectionsToTheServer(); held != 1)
        return fail(which + "playing holds " + std::to_string(held) + " connections to the sound server");
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int times = std::stoi(argv[1]);
    int status = 0;
    {
        pipelinetest::TestHome home(nlohmann::json{{"auto_record", {{"enabled", false}}},
                                                   {"offline_echo_cancellation", false},
                                                   {"speaker_names", {{"enabled", false}}},
                                                   {"summary", {{"enabled", false}}}});
        for (int time = 1; time <= times && status == 0; ++time)
            if (!recordAndPlay(home.root(), time)) status = 1;
        // As the application ends after its quit.
        AppController::endSoundServerUse();
        if (const int held = connectionsToTheServer(); held != 0) {
            fail("the process still holds " + std::to_string(held) + " connections to the sound server");
            status = 1;
        }
        // Ended for good: nothing makes the connection again.
        if (platform::PulseConnection::shared()) {
            fail("the sound server's connection came back after its end");
            status = 1;
        }
    }
    return status;
}
