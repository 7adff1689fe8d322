/*
 * Converts sample counts to encoder frames and the minimum duration to samples.
 */
#include "Brookvoice/Foundation/ASRConstants.h"

#include <cmath>

namespace brookvoice {

// A partial frame counts in full: 1281 samples give 2.
int ASRConstants::calculateEncoderFrames(std::int64_t samples) {
    return static_cast<int>(std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

int ASRConstants::minimumRequiredSamples(int rate) {
    return static_cast<int>(static_cast<double>(rate) * minimumAudioDurationSeconds);
}

}  // namespace brookvoice
