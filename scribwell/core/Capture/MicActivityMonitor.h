#pragma once
// Whether a call holds the microphone: which applications record, which of
// them count (configured call applications minus what is ignored), their
// families, and whether the call is two-way (the application, or its family,
// also plays sound).
#include <string>
#include <vector>

#include "scribwell/core/Capture/AudioProcesses.h"

namespace scribwell {

class MicActivityMonitor {
public:
    MicActivityMonitor() = delete;

    struct Result {
        bool active = false;
        std::vector<std::string> names;
        std::vector<std::string> families;
        std::vector<std::string> allHolders;
        bool twoWay = false;
        bool operator==(const Result&) const = default;
    };

    // The call applications counted by default: executable and application
    // names of conferencing clients, messengers and browsers on Linux, and
    // their Flatpak application identifiers.
    static const std::vector<std::string>& defaultCallApps();
    // Recorders and dictation tools whose microphone use is never a call,
    // matched exactly against the application identifier or executable name.
    static const std::vector<std::string>& alwaysIgnored();

    static Result evaluate(const std::vector<AudioProcesses::Process>& processes, const std::vector<std::string>& callApps,
                           const std::vector<std::string>& ignoring);
};

}  // namespace scribwell
