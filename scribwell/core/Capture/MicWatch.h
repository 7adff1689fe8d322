#pragma once
// Which applications hold the microphone right now, for automatic recording.
// It trusts the cheap answer "no microphone is running" and then walks every
// audio client at most once per 30 seconds, until such a walk finds a call
// the cheap answer missed; from then on it always walks.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/Capture/AudioProcesses.h"
#include "scribwell/core/Capture/MicActivityMonitor.h"

namespace scribwell {

class MicWatch {
public:
    using Clock = std::chrono::system_clock;
    using InputInUse = std::function<std::optional<bool>()>;
    using Processes = std::function<std::optional<std::vector<AudioProcesses::Process>>()>;
    using Now = std::function<Clock::time_point()>;

    MicWatch(InputInUse inputInUse, Processes processes, Now now = {});
    // With the live server and a sampler's list at most 2 seconds old.
    static MicWatch live(AudioProcessSampler& sampler);

    MicActivityMonitor::Result check(const std::vector<std::string>& callApps, const std::vector<std::string>& ignoring);
    static const MicActivityMonitor::Result& nobody();
    bool trustsCheapAnswer() const { return trustsCheapAnswer_; }

private:
    InputInUse inputInUse_;
    Processes processes_;
    Now now_;
    std::optional<Clock::time_point> lastFullLook_;
    bool trustsCheapAnswer_ = true;
};

}  // namespace scribwell
