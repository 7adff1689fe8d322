#pragma once
// Sanity checks of a speaker embedding and of a buffer of 16 kHz samples.
#include <span>
#include <string>
#include <vector>

namespace brookvoice {

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

struct AudioValidation {
    // Valid when not empty, finite, and of norm strictly above 0.1.
    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;

private:
    float calculateRMSEnergy(std::span<const float> samples) const;
};

}  // namespace brookvoice
