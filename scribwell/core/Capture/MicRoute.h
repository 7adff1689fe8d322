#pragma once
// Which microphone a call is on: the source that the call applications'
// recording streams use, unless it is not a microphone; the default
// microphone when the call uses it too or no call records.
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/MicRestartLog.h"

namespace scribwell {

class MicRoute {
public:
    MicRoute() = delete;
    struct Device {
        AudioDeviceID id = 0;
        std::optional<std::string> name;
        bool operator==(const Device&) const = default;
    };
    static std::optional<Device> preferred(const std::vector<std::string>& callApps);

    // The microphone to record: the call's (`preferred`) unless it failed to
    // record lately and is still kept away, then the default (`current`,
    // possibly none); the default itself is never kept away.
    static std::optional<AudioDeviceID> target(const std::optional<Device>& preferred,
                                               std::optional<AudioDeviceID> current, const RefusedDevices& refused,
                                               RefusedDevices::Clock::time_point now);
};

}  // namespace scribwell
