/*
 * Tells whether the microphone, the calendar and system audio can be used, and proves the last by
 * playing a tone while a recorder listens. The microphone answers rest on a MicrophoneFacts
 * reading of the sound server: one accepts whatever default input exists, the stricter one only an
 * input judged to be a microphone. Answers shared within a turn go through ThisTurn, each under
 * its own key. The system audio test runs recorder, tone, stop and verdict in that order, and
 * turns exceptions into a `refused` result.
 */
#include "scribwell/core/Setup/SetupPermissions.h"

#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulsePlayback.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/process/UsersFileMask.h"
#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/SystemAudioRecorder.h"
#include "scribwell/core/Sessions/Uuid.h"
#include "scribwell/core/Setup/ThisTurn.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {
// Tests only that a default input exists, so its `microphone` flag plays no part. It reads the
// server on each call; the memo sits in microphone().
SetupPermissions::State readMicrophone() {
    return SetupPermissions::microphoneFacts().defaultInput ? SetupPermissions::State::granted
                                                            : SetupPermissions::State::denied;
}
}  // namespace

// Only a server that already answers: a bare client would start one.
SetupPermissions::MicrophoneFacts SetupPermissions::microphoneFacts() {
    return microphoneFacts(platform::PulseDevices::readOnce());
}

// Works on a reading the caller already holds, so the server isn't asked again.
SetupPermissions::MicrophoneFacts SetupPermissions::microphoneFacts(
    const std::optional<platform::PulseDevices>& devices) {
    MicrophoneFacts facts;
    if (!devices) return facts;
    facts.serverAnswers = true;
    const auto& info = devices->server;
    const auto& sources = devices->sources;
    // `serverAnswers` is already true here, so a caller can tell a server without a usable default
    // input from no server at all.
    if (!info || !sources || info->defaultSourceName.empty()) return facts;
    // The default is known by name only and has to be found in the source list. If no source bears
    // that name, `defaultInput` stays empty.
    for (const auto& source : *sources)
        if (source.name == info->defaultSourceName)
            facts.defaultInput = Input{source.name, source.description, source.monitorOfSink.has_value(),
                                       AudioDevices::isMicrophone(source)};
    return facts;
}

// Kept under another key than microphone(), which takes its own reading. The two answers of one
// turn can therefore come from two readings of the server.
SetupPermissions::MicrophoneFacts SetupPermissions::microphoneFactsThisTurn() {
    return ThisTurn::answer<MicrophoneFacts>("microphone facts",
                                             std::function<MicrophoneFacts()>([] { return microphoneFacts(); }));
}

// `defaultInput` has to be tested before its `microphone` flag is read, as it is empty when no
// default source was found.
SetupPermissions::State SetupPermissions::defaultMicrophone(const MicrophoneFacts& facts) {
    return facts.serverAnswers && facts.defaultInput && facts.defaultInput->microphone ? State::granted
                                                                                     : State::denied;
}

SetupPermissions::State SetupPermissions::microphone() {
    return ThisTurn::answer<State>("microphone", std::function<State()>(readMicrophone));
}

// Calendars are iCalendar files that the user points the configuration at;
// there is no access to grant, so nothing has been asked.
SetupPermissions::State SetupPermissions::calendar() {
    return ThisTurn::answer<State>("calendar", std::function<State()>([] { return State::notAsked; }));
}

SetupPermissions::State SetupPermissions::requestMicrophone() {
    auto state = microphone();
    if (state != State::notAsked) return state;
    ThisTurn::forget();
    return microphone();
}

SetupPermissions::State SetupPermissions::requestCalendar() { return calendar(); }

std::string SetupPermissions::settingsAdvice(Pane pane) {
    switch (pane) {
        case Pane::microphone:
            return localised("Start the sound server (PulseAudio or PipeWire) and connect a microphone; choose it in the "
                             "sound settings.",
                             "Запустите звуковой сервер (PulseAudio или PipeWire) и подключите микрофон; выберите его "
                             "в настройках звука.");
        case Pane::systemAudio:
            return localised("Make sure the sound server is running and the default output has a monitor source.",
                             "Убедитесь, что звуковой сервер запущен и у выхода по умолчанию есть источник-монитор.");
        case Pane::calendar:
            return localised("Point the configuration at the folder of your calendar files.",
                             "Укажите в настройках папку с файлами календаря.");
        case Pane::accessibility:
            return localised("Run Vesk in an X11 session (DISPLAY set) so that it can watch and send keys.",
                             "Запускайте Vesk в сеансе X11 (задан DISPLAY), чтобы он мог следить за клавишами и "
                             "нажимать их.");
    }
    // Reached only by a value outside the enumerators, since each named pane returns above. A new
    // pane needs its own case, or its advice is empty.
    return {};
}

// Does nothing for the other panes, or when pavucontrol isn't installed; the caller isn't told
// either way.
void SetupPermissions::openSettings(Pane pane) {
    if (pane != Pane::microphone && pane != Pane::systemAudio) return;
    const auto tool = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    if (tool.isEmpty()) return;
    QStringList arguments;
    arguments << (pane == Pane::microphone ? QStringLiteral("--tab=4") : QStringLiteral("--tab=3"));
    // A child process inherits its parent's file mask, which is why the launch happens inside
    // withUsersFileMask.
    platform::withUsersFileMask([&] { QProcess::startDetached(tool, arguments); });
}

// Gives none rather than `silent` when there is nothing to go by: an old or absent memory doesn't
// show that capture fails.
std::optional<SetupPermissions::SystemAudioResult> SetupPermissions::rememberedSystemAudio(
    std::optional<std::chrono::system_clock::time_point> heardAt, std::chrono::system_clock::time_point now,
    double memorySeconds) {
    // A time later than `now`, as after the clock was set back, has no meaningful age and is not
    // trusted.
    if (!heardAt || *heardAt > now) return std::nullopt;
    // The limit itself still counts: with `toneMemory`, a tone heard 2592000 seconds ago is
    // remembered, one second more and it isn't.
    if (std::chrono::duration<double>(now - *heardAt).count() > memorySeconds) return std::nullopt;
    return SystemAudioResult::heard();
}

// For 0.9 s at 48000 Hz this makes 43200 frames, so 86400 floats, with a fade of 2160 frames at
// each end. `seconds` times `sampleRate` must not be negative and must fit 32 bits.
std::vector<float> SetupPermissions::tone(double seconds, double frequency, unsigned sampleRate) {
    const auto frames = static_cast<uint32_t>(seconds * sampleRate);
    const double fade = 0.05 * frames;
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        // The distance to the nearer end drives both fades: in the 43200-frame tone, frame 1080
        // gets gain 0.5, and from frame 2160 the gain stays 1 until the closing fade.
        const double edge = std::min<double>(i, frames - i);
        const double gain = fade > 0 ? std::min(1.0, edge / fade) : 1.0;
        const auto value = static_cast<float>(0.15 * gain * std::sin(2 * M_PI * frequency * i / sampleRate));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return samples;
}

void SetupPermissions::playTone(double seconds, double frequency) {
    // Only a server that already answers: a bare client would start one.
    auto connection = platform::PulseConnection::shared();
    if (!connection) return;
    // Used when the server's info or output list can't be read, or the default output reports no
    // rate. Otherwise the tone is made at the output's own rate, for example 39690 frames for 0.9
    // s at 44100 Hz.
    unsigned rate = 48000;
    if (auto info = connection->serverInfo())
        if (auto sinks = connection->sinks())
            for (const auto& sink : *sinks)
                if (sink.name == info->defaultSinkName && sink.rate > 0) rate = sink.rate;
    // Without an output there is no tone; the test then reports silence.
    if (!platform::playOnDefaultOutput(*connection, tone(seconds, frequency, rate), rate, 2, "Vesk", "tone test")) return;
    // The tail of the tone reaches the monitor a little after it has played.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

// The recorder has to be running before the tone starts, and playTone() returns only after the
// tone's tail has had time to arrive, so the stop doesn't cut it off.
SetupPermissions::SystemAudioResult SetupPermissions::testSystemAudio() {
    SystemAudioRecorder recorder;
    // The fresh identifier keeps two tests from sharing a scratch file.
    const auto scratch = platform::PrivateTemp::directory() / ("scribwell-tap-test-" + newUuidText() + ".caf");
    SystemAudioResult result = SystemAudioResult::silent();
    try {
        recorder.start(scratch, SystemAudioRecorder::Scope::everything());
        playTone(0.9, 440);
        // The track is closed after the stop, on its writer's thread: the
        // scratch file goes once it is (a disk that holds the writer keeps
        // it no longer than this).
        recorder.stop().wait_for(std::chrono::seconds(5));
        // The verdict comes from the recorder's own note of the last sound, not from reading the
        // scratch file back.
        const bool heard = recorder.withState([](SystemAudioRecorder::LockedState& s) { return s.lastSoundAt.has_value(); });
        result = heard ? SystemAudioResult::heard() : SystemAudioResult::silent();
    } catch (const std::exception& e) {
        result = SystemAudioResult::refused(e.what());
    }
    // Placed after the try block so that success and failure both reach it. The error_code form
    // doesn't throw, and a file that was never created is no error.
    std::error_code ignored;
    fs::remove(scratch, ignored);
    return result;
}

}  // namespace scribwell
