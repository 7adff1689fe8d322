#pragma once
// What the recorder needs from this machine and how to ask for it: the
// microphone (a reachable sound server with a default input), the calendar,
// and proof that system audio can be captured (a tone played into the
// default output while its monitor listens).
//
// Linux has no permission prompts for these: a read reports what the system
// can tell, and a request reads it again.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"

namespace scribwell {

class SetupPermissions {
public:
    enum class State { granted, denied, notAsked, unknown };

    struct SystemAudioResult {
        enum class Kind { refused, heard, silent };
        Kind kind = Kind::silent;
        std::string reason;  // `refused`: why the tap could not start

        static SystemAudioResult refused(std::string why) { return {Kind::refused, std::move(why)}; }
        static SystemAudioResult heard() { return {Kind::heard, {}}; }
        static SystemAudioResult silent() { return {Kind::silent, {}}; }
        bool operator==(const SystemAudioResult&) const = default;
    };

    enum class Pane { microphone, systemAudio, calendar, accessibility };

    // The sound server's default source, which a recording's microphone
    // track takes when it is a microphone.
    struct Input {
        std::string name;
        std::string description;  // as the sound settings show it; may be empty
        bool monitor = false;     // the monitor of an output: it carries the computer's own sound
        bool microphone = false;  // a microphone, as the recorder judges it (AudioDevices::isMicrophone)
        bool operator==(const Input&) const = default;
    };
    struct MicrophoneFacts {
        bool serverAnswers = false;
        std::optional<Input> defaultInput;  // none when the server names no source it has
        bool operator==(const MicrophoneFacts&) const = default;
    };
    // Asks the sound server afresh.
    static MicrophoneFacts microphoneFacts();
    // What a reading of the sound server's devices says (nothing: no server answered).
    static MicrophoneFacts microphoneFacts(const std::optional<platform::PulseDevices>& devices);

    // `granted` when the sound server has a default input at all (a
    // monitor too: a recording then takes another microphone, or keeps its
    // microphone track silent), else `denied`. What lets a recording or
    // dictation start. Memoised for one turn of the main queue under
    // "microphone".
    static State microphone();
    // `granted` exactly when the default input is a microphone, which is
    // when the health report's microphone check passes; `denied` without a
    // server, without an input, or with an output's monitor as the input.
    // What the setup shows and what its recording check asks first.
    static State defaultMicrophone(const MicrophoneFacts& facts);
    // The facts, memoised for one turn of the main queue under
    // "microphone facts".
    static MicrophoneFacts microphoneFactsThisTurn();
    // Memoised under "calendar".
    static State calendar();
    static State requestMicrophone();
    static State requestCalendar();

    // What to do on this system to grant a pane's access, in the interface language.
    static std::string settingsAdvice(Pane pane);
    // Opens the desktop's sound settings for the audio panes when one is installed.
    static void openSettings(Pane pane);

    // Plays a 0.9 s, 440 Hz tone into the default output while a tap of all
    // system audio listens; the scratch recording is always removed.
    static SystemAudioResult testSystemAudio();

    // `heard` when `heardAt` is not later than `now` and at most `memory` old.
    static std::optional<SystemAudioResult> rememberedSystemAudio(
        std::optional<std::chrono::system_clock::time_point> heardAt, std::chrono::system_clock::time_point now,
        double memorySeconds);
    static constexpr double toneMemory = 2592000;  // 30 days

    // The tone's samples, interleaved stereo at `sampleRate`: peak 0.15 of
    // full scale with a 5 % linear fade at each end.
    static std::vector<float> tone(double seconds, double frequency, unsigned sampleRate);

private:
    static void playTone(double seconds, double frequency);
};

}  // namespace scribwell
