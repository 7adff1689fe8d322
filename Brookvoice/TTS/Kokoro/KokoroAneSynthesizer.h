#pragma once
// The seven Kokoro stages run one after another on one pass of token ids:
// albert, postAlbert (durations), alignment, prosody, noise, vocoder, tail.
#include <cstdint>
#include <stop_token>
#include <vector>

#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"

namespace brookvoice {

class KokoroAneModelStore;

struct KokoroAneSynthesizer {
    // Throws KokoroAneError, platform::CancelledError when `stop` is
    // requested at a check point, or the runtime's MLError when an array
    // cannot be made.
    static KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                               const std::vector<float>& styleS, const std::vector<float>& styleTimbre,
                                               float speed, const KokoroAneModelStore& store,
                                               std::stop_token stop = {});

    // Each duration rounded half away from zero and raised to at least 1;
    // a value that is not a number counts as 1, one beyond the 32-bit range
    // as the range's end.
    static std::vector<std::int32_t> integerDurations(const std::vector<float>& durations);
};

}  // namespace brookvoice
