#pragma once
// The microphone's restarts during one recording: when each began, how long
// a hole it left in the track, and what filled it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace scribwell {

struct MicRestart {
    using Clock = std::chrono::system_clock;
    Clock::time_point at;
    std::optional<int64_t> gapMs;
    std::optional<int64_t> paddedMs;
    std::optional<bool> voiceProcessing;
    std::optional<std::string> inputWas, inputNow, outputWas, outputNow;
    std::optional<int64_t> bridgedMs;
    std::optional<std::string> bridgedFrom;

    // The record stored in the session's "mic_restarts"; `iso` formats `at`.
    nlohmann::json meta(const std::function<std::string(Clock::time_point)>& iso) const;
};

struct MicRestartLog {
    using Clock = std::chrono::system_clock;
    std::vector<MicRestart> entries;
    std::optional<size_t> openIndex;
    std::optional<Clock::time_point> gapSince;

    // Opens an entry (or returns the one already open).
    size_t open(Clock::time_point at, std::optional<Clock::time_point> lastBufferAt);
    // Entries, the open one excluded, younger than `window` seconds at `now`.
    int recent(double window, Clock::time_point now) const;
    // Closes the open entry; the gap in seconds (may be negative), or nothing.
    std::optional<double> close(Clock::time_point now, double carried);
    void notePadded(double seconds, size_t index);
};

// Devices that recently failed to record, kept away with a growing back-off.
struct RefusedDevices {
    using Clock = std::chrono::system_clock;
    struct Entry {
        Clock::time_point until;
        int refusals = 0;
    };
    std::map<uint32_t, Entry> entries;

    // Back-off 60 s, 120 s, 240 s, 480 s, then 900 s for every later refusal.
    void refuse(uint32_t device, Clock::time_point at);
    bool isRefused(uint32_t device, Clock::time_point now) const;
};

}  // namespace scribwell
