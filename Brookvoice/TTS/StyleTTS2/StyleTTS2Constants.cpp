/*
 * Keeps the token bucket list and the phoneme limit derived from it in function-local statics,
 * built on first call.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>

namespace brookvoice {

const std::vector<std::int64_t>& StyleTTS2Constants::bucketTokenSizes() {
    static const std::vector<std::int64_t> sizes{64, 128, 256};
    return sizes;
}

std::int64_t StyleTTS2Constants::maxPhonemeChunkChars() {
    // The dereference needs a non-empty list; here 256 - 1 gives 255.
    static const std::int64_t value = *std::max_element(bucketTokenSizes().begin(), bucketTokenSizes().end()) - 1;
    return value;
}

}  // namespace brookvoice
