/*
 * Answers each device question by asking the shared sound-server connection afresh; nothing is
 * kept between calls, so two calls may see different devices. A missing connection or an
 * unreadable list becomes an absent answer, or an empty list from `inputs`. `isMicrophone` is the
 * one filter behind the default choice, the listing and the in-use test, so the three agree on
 * what counts. `transportOf` works from a property map alone and needs no server.
 */
#include "scribwell/core/Capture/AudioDevices.h"

#include "platform/audio/PulseConnection.h"

namespace scribwell {

namespace {

// Absent means the server could not be asked, which callers must keep apart from an empty list:
// `inputInUse` answers "unknown" for the first and false for the second.
std::optional<std::vector<platform::PulseSource>> allSources() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return std::nullopt;
    return connection->sources();
}

std::string lookup(const std::map<std::string, std::string>& properties, const char* key) {
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

}  // namespace

// The bus decides before the form factor: bus "usb" with form "hdmi" gives "usb ". The codes are
// padded with a space where needed, because `fourCC` takes exactly four characters.
uint32_t AudioDevices::transportOf(const std::map<std::string, std::string>& properties) {
    auto bus = lookup(properties, "device.bus");
    auto form = lookup(properties, "device.form_factor");
    if (bus == "bluetooth") return fourCC("blue");
    if (bus == "usb") return fourCC("usb ");
    if (bus == "firewire") return fourCC("1394");
    if (bus == "thunderbolt") return fourCC("thun");
    // Tested before the PCI case, since an HDMI source on a PCI card would otherwise come out as
    // built-in or "pci ".
    if (form == "hdmi" || lookup(properties, "device.profile.name").find("hdmi") != std::string::npos) return fourCC("hdmi");
    // No form factor counts as built-in: bus "pci" alone gives "bltn", while bus "pci" with form
    // "headset" gives "pci ".
    if (bus == "pci" || bus == "isa" || bus == "platform") return form == "internal" || form.empty() ? fourCC("bltn") : fourCC("pci ");
    // No hardware bus: a virtual or network source.
    return fourCC("virt");
}

std::optional<std::string> AudioDevices::name(std::optional<AudioDeviceID> id) {
    if (!id) return std::nullopt;
    auto sources = allSources();
    if (!sources) return std::nullopt;
    for (auto& s : *sources) {
        if (s.index != *id) continue;
        if (!s.description.empty()) return s.description;
        if (!s.name.empty()) return s.name;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> AudioDevices::sourceName(AudioDeviceID id) {
    auto sources = allSources();
    if (!sources) return std::nullopt;
    for (auto& s : *sources)
        if (s.index == id && !s.name.empty()) return s.name;
    return std::nullopt;
}

// Asks the server again, so the text describes the state at this call. When the list can be read,
// the source itself is taken to be the missing thing.
std::string AudioDevices::missingSourceError() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return "no connection to the sound server";
    if (!connection->sources()) return connection->lastErrorText();
    return platform::PulseConnection::errorText(platform::PulseConnection::noSuchEntity());
}

bool AudioDevices::isMicrophone(const platform::PulseSource& source) { return !source.monitorOfSink && source.channels > 0; }

std::optional<AudioDeviceID> AudioDevices::defaultInput() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return std::nullopt;
    auto info = connection->serverInfo();
    auto sources = connection->sources();
    if (!info || !sources) return std::nullopt;
    // Two passes, so the server's default wins wherever it stands in the list: with microphones A
    // and B and B the default, the answer is B, not A.
    for (auto& s : *sources)
        if (s.name == info->defaultSourceName && isMicrophone(s)) return s.index;
    for (auto& s : *sources)
        if (isMicrophone(s)) return s.index;
    return std::nullopt;
}

std::optional<std::string> AudioDevices::defaultInputName() { return name(defaultInput()); }

std::optional<std::string> AudioDevices::defaultOutputName() {
    auto connection = platform::PulseConnection::shared();
    if (!connection) return std::nullopt;
    auto info = connection->serverInfo();
    if (!info || info->defaultSinkName.empty()) return std::nullopt;
    auto sinks = connection->sinks();
    if (!sinks) return std::nullopt;
    for (auto& s : *sinks) {
        if (s.name != info->defaultSinkName) continue;
        if (!s.description.empty()) return s.description;
        // Not empty here: it equals the default sink's name, which was checked above.
        return s.name;
    }
    return std::nullopt;
}

// A microphone with neither description nor name is still listed, with its name absent. An empty
// result means no microphones or no answer from the server.
std::vector<AudioInput> AudioDevices::inputs() {
    std::vector<AudioInput> result;
    auto sources = allSources();
    if (!sources) return result;
    for (auto& s : *sources) {
        if (!isMicrophone(s)) continue;
        AudioInput input;
        input.id = s.index;
        if (!s.description.empty()) input.name = s.description;
        else if (!s.name.empty()) input.name = s.name;
        input.transport = transportOf(s.properties);
        result.push_back(std::move(input));
    }
    return result;
}

std::optional<bool> AudioDevices::inputInUse() {
    auto sources = allSources();
    if (!sources) return std::nullopt;
    for (auto& s : *sources)
        if (isMicrophone(s) && s.running) return true;
    // Reached only after the whole list was read, so false is a real answer. A running monitor
    // does not count.
    return false;
}

}  // namespace scribwell
