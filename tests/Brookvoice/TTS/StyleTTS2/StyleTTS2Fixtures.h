#pragma once
// StyleTTS2 stage bundles of known behaviour: the reference style is all
// ones, the predicted style is the sampler's first noise, every token lasts
// two frames and each frame gives 300 samples of the blended ref[0]
// (alpha * noise[0] + (1 - alpha)), plus 50 that are trimmed.
#include <cstdint>
#include <filesystem>

namespace styletest {

inline constexpr int samplesPerToken = 600;

// The eight default bundles; with `buckets` also the six bucket bundles.
void writeRepository(const std::filesystem::path& folder, bool buckets = false);
// One bert or sampler build for a bucket ("bert_fp16_t64.mlmodelc", ...).
void writeBucketBundle(const std::filesystem::path& folder, std::int64_t bucket, bool bert);

}  // namespace styletest
