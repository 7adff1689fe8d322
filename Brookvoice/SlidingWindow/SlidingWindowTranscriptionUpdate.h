#pragma once
// One recognised window of a sliding-window stream: its text, whether it
// confirmed, its confidence, when it was made, and its tokens and timings on
// the stream's clock.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Brookvoice/ASR/ASRResult.h"

namespace brookvoice {

struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;

    // The vocabulary piece of every token timing, in order.
    std::vector<std::string> tokens() const {
        std::vector<std::string> pieces;
        pieces.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) pieces.push_back(timing.token);
        return pieces;
    }
};

}  // namespace brookvoice
