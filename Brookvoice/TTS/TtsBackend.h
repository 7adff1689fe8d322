#pragma once
// The package's speech-synthesis engines, and the voice it recommends.
#include <string_view>

namespace brookvoice {

enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3 };

struct TtsConstants {
    // The English default voice of the Kokoro engine.
    static constexpr std::string_view recommendedVoice = "af_heart";
};

}  // namespace brookvoice
