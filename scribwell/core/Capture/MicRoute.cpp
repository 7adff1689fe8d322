/*
 * Works out which microphone a call uses and whether it may be recorded now. The call
 * applications' processes lead to their recording streams, and those to the sources they read
 * from; the default microphone wins if it is among them or if none is found. The second step swaps
 * a device still held back for the default. Neither step keeps state, so each answer reflects the
 * server at that moment.
 */
#include "scribwell/core/Capture/MicRoute.h"

#include <set>

#include "platform/audio/PulseConnection.h"
#include "scribwell/core/Capture/AudioProcesses.h"

namespace scribwell {

std::optional<MicRoute::Device> MicRoute::preferred(const std::vector<std::string>& callApps) {
    std::vector<Device> kept;
    std::set<uint32_t> clients;
    std::vector<uint32_t> order;
    // Without call applications to follow, no process is asked about.
    if (!callApps.empty()) {
        auto processes = AudioProcesses::all().value_or(std::vector<AudioProcesses::Process>{});
        // The set drops repeated clients while the vector keeps the order of the matches, which
        // later decides between several microphones.
        for (auto& p : AudioProcesses::matching(callApps, processes))
            if (p.runningInput && clients.insert(p.object).second) order.push_back(p.object);
    }
    auto connection = platform::PulseConnection::shared();
    if (connection && !order.empty()) {
        auto outputs = connection->sourceOutputs();
        auto sources = connection->sources();
        if (outputs && sources) {
            for (uint32_t client : order) {
                for (auto& o : *outputs) {
                    // A corked stream is paused, so it does not show which microphone the call is
                    // using.
                    if (o.client != client || o.corked) continue;
                    for (auto& s : *sources) {
                        if (s.index != o.device || !AudioDevices::isMicrophone(s)) continue;
                        Device d{s.index, s.description.empty() ? std::optional<std::string>(s.name) : s.description};
                        if (d.name && d.name->empty()) d.name.reset();
                        bool seen = false;
                        for (auto& k : kept) seen = seen || k.id == d.id;
                        if (!seen) kept.push_back(d);
                    }
                }
            }
        }
    }
    auto defaultID = AudioDevices::defaultInput();
    if (defaultID) {
        Device current{*defaultID, AudioDevices::name(*defaultID)};
        bool containsDefault = false;
        for (auto& k : kept) containsDefault = containsDefault || k == current;
        // A call recording from 7 and 9 with default 3 gives the first found, 7; had 3 been among
        // them, the default would be returned.
        if (!kept.empty() && !containsDefault) return kept.front();
        return current;
    }
    if (!kept.empty()) return kept.front();
    return std::nullopt;
}

std::optional<AudioDeviceID> MicRoute::target(const std::optional<Device>& preferred,
                                              std::optional<AudioDeviceID> current, const RefusedDevices& refused,
                                              RefusedDevices::Clock::time_point now) {
    if (!preferred) return current;
    if (current && preferred->id == *current) return preferred->id;
    // With the call on 7, default 3 and 7 held back, the answer is 3, or empty if there is no
    // default.
    if (refused.isRefused(preferred->id, now)) return current;
    return preferred->id;
}

}  // namespace scribwell
