#pragma once
// In-process fake models for the batch recogniser's benchmarks. They honour
// the feature contract of the real ones: the preprocessor passes the audio
// through, the encoder turns each 1280-sample frame into a frame whose first
// value is its global frame number, and the joint network answers from a
// table of tokens by frame (a word every 8 frames). Each call may be given a
// fixed cost (the calling thread waits, as it would for an accelerator).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Brookvoice/ASR/AsrModels.h"

namespace asrbench {

constexpr std::int64_t kBlank = 1024;
inline const std::string kMarker = "\xE2\x96\x81";

// Token ids 100 to 599 ("▁w0" ...), blank 1024, version v2.
brookvoice::AsrModels fakeBundle(std::chrono::microseconds stepCost, std::chrono::microseconds encoderCost);
// Samples whose frames carry their global frame numbers.
std::vector<float> clockAudio(std::int64_t samples);

}  // namespace asrbench
