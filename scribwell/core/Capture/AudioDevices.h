#pragma once
// Questions about the machine's audio devices, answered by the sound server:
// a microphone is a source (a sink's monitor is not a microphone), the
// computer's output is a sink. A device id is the server's source (or sink)
// index. Every failure is an absent answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
struct PulseSource;
}

namespace scribwell {

using AudioDeviceID = uint32_t;

// Transport types, as four-character codes.
constexpr uint32_t fourCC(const char (&c)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) | (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) | static_cast<uint32_t>(static_cast<unsigned char>(c[3]));
}

struct AudioInput {
    AudioDeviceID id = 0;
    std::optional<std::string> name;
    uint32_t transport = 0;
    bool operator==(const AudioInput&) const = default;
};

class AudioDevices {
public:
    AudioDevices() = delete;
    // The human name of a source (its description, else its server name).
    static std::optional<std::string> name(std::optional<AudioDeviceID> id);
    // The server's name of a source, used to record it.
    static std::optional<std::string> sourceName(AudioDeviceID id);
    // Why sourceName has no answer, in the sound server's words.
    static std::string missingSourceError();
    // The microphone a recording takes by default: the server's default
    // source when it is a microphone, else the first microphone it offers;
    // nothing when it offers none. An output's monitor, which the server
    // falls back to when the last microphone goes, is never it.
    static std::optional<AudioDeviceID> defaultInput();
    static std::optional<std::string> defaultInputName();
    static std::optional<std::string> defaultOutputName();
    // Whether a source is a microphone: it has input channels and is not a
    // sink's monitor (the computer's own sound).
    static bool isMicrophone(const platform::PulseSource& source);
    // Every microphone.
    static std::vector<AudioInput> inputs();
    // Whether any microphone records for some client; absent when unknown.
    static std::optional<bool> inputInUse();
    // The transport of a source from its device properties: built-in, USB,
    // PCI, FireWire, Thunderbolt, HDMI, Bluetooth, or virtual.
    static uint32_t transportOf(const std::map<std::string, std::string>& properties);
};

}  // namespace scribwell
