/*
 * Keeps the record of capture restarts and the list of devices held back after failing. A restart
 * is opened with the time of the last audio, closed when audio returns, which measures the hole,
 * and may then be marked with the silence written into it. One entry at most is open at a time,
 * and indexes stay valid because entries are only appended.
 */
#include "scribwell/core/Capture/MicRestartLog.h"

#include <algorithm>
#include <cmath>

namespace scribwell {

nlohmann::json MicRestart::meta(const std::function<std::string(Clock::time_point)>& iso) const {
    nlohmann::json record = nlohmann::json::object();
    record["at"] = iso(at);
    if (gapMs) record["gap_ms"] = *gapMs;
    if (paddedMs) record["padded_ms"] = *paddedMs;
    if (voiceProcessing) record["voice_processing"] = *voiceProcessing;
    if (inputWas) record["input_was"] = *inputWas;
    if (inputNow) record["input_now"] = *inputNow;
    if (outputWas) record["output_was"] = *outputWas;
    if (outputNow) record["output_now"] = *outputNow;
    if (bridgedMs) record["bridged_ms"] = *bridgedMs;
    if (bridgedFrom) record["bridged_from"] = *bridgedFrom;
    return record;
}

size_t MicRestartLog::open(Clock::time_point at, std::optional<Clock::time_point> lastBufferAt) {
    // A restart that fails and is tried again stays one entry, with its first time and the gap
    // counted from the last audio before it.
    if (openIndex) return *openIndex;
    MicRestart entry;
    entry.at = at;
    entries.push_back(entry);
    openIndex = entries.size() - 1;
    gapSince = lastBufferAt;
    return *openIndex;
}

int MicRestartLog::recent(double window, Clock::time_point now) const {
    int count = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The restart under way is not counted, so a caller that opens first and tests for 3 sees
        // it on the fourth restart within the window.
        if (openIndex && *openIndex == i) continue;
        if (std::chrono::duration<double>(now - entries[i].at).count() < window) ++count;
    }
    return count;
}

std::optional<double> MicRestartLog::close(Clock::time_point now, double carried) {
    if (!openIndex) return std::nullopt;
    size_t index = *openIndex;
    openIndex.reset();
    if (!gapSince) return std::nullopt;
    // Last audio at 10.0 s, now 12.5 s and 0.1 s carried give a gap of 2.4 s, stored as 2400 ms. A
    // negative gap is stored as 0 but returned unchanged.
    double gap = std::chrono::duration<double>(now - *gapSince).count() - carried;
    entries[index].gapMs = static_cast<int64_t>(std::llround(std::max(gap, 0.0) * 1000.0));
    gapSince.reset();
    return gap;
}

void MicRestartLog::notePadded(double seconds, size_t index) {
    if (index < entries.size()) entries[index].paddedMs = static_cast<int64_t>(std::trunc(seconds * 1000.0));
}

void RefusedDevices::refuse(uint32_t device, Clock::time_point at) {
    int n = 0;
    if (auto it = entries.find(device); it != entries.end()) n = it->second.refusals;
    // With n = 3 the wait is 480 s; n = 4 would give 960 s and is cut to 900 s. The count outlives
    // the wait, so a later failure continues from it.
    double backOff = std::min(std::pow(2.0, std::min(std::max(n, 0), 16)) * 60.0, 900.0);
    entries[device] = Entry{at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(backOff)), n + 1};
}

bool RefusedDevices::isRefused(uint32_t device, Clock::time_point now) const {
    auto it = entries.find(device);
    return it != entries.end() && it->second.until > now;
}

}  // namespace scribwell
