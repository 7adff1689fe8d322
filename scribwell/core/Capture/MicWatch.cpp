/*
 * Answers who holds the microphone by asking a quick device question first and listing processes
 * only when needed. A quick "no" is checked against the full list once the last look is 30 seconds
 * old, and a call found that way ends reliance on the quick answer for the life of the object.
 */
#include "scribwell/core/Capture/MicWatch.h"

#include "scribwell/core/Capture/AudioDevices.h"
#include "scribwell/core/Capture/CaptureLog.h"

namespace scribwell {

MicWatch::MicWatch(InputInUse inputInUse, Processes processes, Now now)
    : inputInUse_(std::move(inputInUse)), processes_(std::move(processes)), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

MicWatch MicWatch::live(AudioProcessSampler& sampler) {
    return MicWatch([] { return AudioDevices::inputInUse(); },
                    [&sampler]() -> std::optional<std::vector<AudioProcesses::Process>> {
                        auto sample = sampler.latest(2.0);
                        // If the sampler has no recent list, the processes are asked for directly.
                        if (sample && sample->processes) return sample->processes;
                        return AudioProcesses::all();
                    });
}

const MicActivityMonitor::Result& MicWatch::nobody() {
    static const MicActivityMonitor::Result result{false, {}, {}, {}, true};
    return result;
}

MicActivityMonitor::Result MicWatch::check(const std::vector<std::string>& callApps, const std::vector<std::string>& ignoring) {
    auto t = now_();
    bool periodic = false;
    if (trustsCheapAnswer_) {
        // An unknown answer is not taken as "no": it leads to the full look.
        auto inUse = inputInUse_ ? inputInUse_() : std::nullopt;
        if (inUse && !*inUse) {
            if (lastFullLook_) {
                double since = std::chrono::duration<double>(t - *lastFullLook_).count();
                // The system clock can be set back, and a negative age then forces a full look
                // instead of suppressing looks until the clock catches up.
                if (since >= 0 && since < 30.0) return nobody();
            }
            periodic = true;
        }
    }
    // Set before the list is fetched, so a failed fetch also counts as a look.
    lastFullLook_ = t;
    auto processes = processes_ ? processes_() : std::nullopt;
    if (!processes) return nobody();
    auto result = MicActivityMonitor::evaluate(*processes, callApps, ignoring);
    if (!periodic) return result;
    if (result.active) {
        trustsCheapAnswer_ = false;
        std::string names;
        for (size_t i = 0; i < result.names.size(); ++i) names += (i ? ", " : "") + result.names[i];
        captureLog("mic watch: " + names + " holds a microphone that no device reports as running — asking every process from now on");
        return result;
    }
    return nobody();
}

}  // namespace scribwell
