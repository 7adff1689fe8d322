/*
 * Decides from a snapshot of audio processes whether a call is using the microphone. evaluate()
 * passes each recording process through the fixed ignore list, the caller's ignore list and the
 * call applications in turn, then looks for matching playback. It keeps no state between calls.
 */
#include "scribwell/core/Capture/MicActivityMonitor.h"

#include "scribwell/core/Config/Config.h"

#include <algorithm>

namespace scribwell {

// The configuration's standard list is the one list of call applications.
const std::vector<std::string>& MicActivityMonitor::defaultCallApps() { return Config::standardCallApps(); }

const std::vector<std::string>& MicActivityMonitor::alwaysIgnored() {
    static const std::vector<std::string> ignored = {
        "org.gnome.SoundRecorder", "gnome-sound-recorder", "com.github.ryonakano.reco", "speech-dispatcher", "nerd-dictation", "scribwell",
    };
    return ignored;
}

MicActivityMonitor::Result MicActivityMonitor::evaluate(const std::vector<AudioProcesses::Process>& processes,
                                                        const std::vector<std::string>& callApps, const std::vector<std::string>& ignoring) {
    Result result;
    auto contains = [](const std::vector<std::string>& list, const std::string& value) {
        // An empty identifier or name matches nothing, even if a list holds an empty entry.
        return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
    };
    for (auto& holder : processes) {
        if (!holder.runningInput) continue;
        result.allHolders.push_back(holder.name);
        if (contains(alwaysIgnored(), holder.bundleID) || contains(alwaysIgnored(), holder.binary)) continue;
        if (contains(ignoring, holder.bundleID) || contains(ignoring, holder.name) || contains(ignoring, holder.binary)) continue;
        // An empty list of call applications lets every holder that isn't ignored count.
        if (!callApps.empty() && !AudioProcesses::belongs(holder, callApps)) continue;
        result.names.push_back(holder.name);
        auto family = AudioProcesses::family(holder, callApps);
        if (family && !contains(result.families, *family)) result.families.push_back(*family);
        if (!result.twoWay) {
            for (auto& other : processes) {
                if (!other.runningOutput) continue;
                // Sound may come from a sibling process: if pid 10 records and pid 11 plays, the
                // call is two-way when 11 belongs to 10's family. Without a family only the same
                // pid counts.
                if (other.pid == holder.pid || (family && AudioProcesses::belongs(other, {*family}))) {
                    result.twoWay = true;
                    break;
                }
            }
        }
    }
    result.active = !result.names.empty();
    return result;
}

}  // namespace scribwell
