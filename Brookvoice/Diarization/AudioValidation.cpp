/*
 * Checks embeddings and audio by simple level and length limits, with no state between calls.
 */
#include "Brookvoice/Diarization/AudioValidation.h"

#include <cmath>

namespace brookvoice {

bool AudioValidation::validateEmbedding(std::span<const float> embedding) const {
    if (embedding.empty()) return false;
    float sum = 0;
    for (float v : embedding) {
        if (!std::isfinite(v)) return false;
        sum += v * v;
    }
    return std::sqrt(sum) > 0.1f;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) const {
    if (samples.empty()) return 0;
    float sum = 0;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

// Tests run independently, so one buffer can collect several issues, and the verdict is taken only
// after the last. An empty buffer reports all three: its duration is 0, it has no data, and its
// energy is defined as 0. Exactly 16000 samples last 1 second and pass the length test.
AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.push_back("No audio data");
    if (calculateRMSEnergy(samples) < 0.01f) result.issues.push_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

}  // namespace brookvoice
