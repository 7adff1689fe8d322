#pragma once
// The greedy token-and-duration decoder: walks the encoder frames of one
// window, asks the joint network for a token and a duration at each examined
// frame, feeds emitted tokens back into the prediction network, and records
// tokens with global frame timestamps, durations and confidences.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Brookvoice/ASR/ASRConfig.h"
#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/ASR/TdtDecoderState.h"
#include "Brookvoice/ASR/TdtModelInference.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/Language.h"

namespace brookvoice {

using Vocabulary = std::unordered_map<std::int64_t, std::string>;

// Ids that a Latin-script hint other than English replaces when it can.
const std::unordered_set<std::int64_t>& englishBlocklistIds();

struct TdtDecodeRequest {
    platform::ml::MLMultiArray encoderOutput;
    std::int64_t encoderSequenceLength = 0;
    std::int64_t actualAudioFrames = 0;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    const Vocabulary* vocabulary = nullptr;
    std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    std::optional<std::int64_t> initialTimeIndexOverride;
};

class TdtDecoderV3 {
public:
    TdtDecoderV3(ASRConfig config, AppLogger logger = AppLogger("TDT"));

    TdtHypothesis decodeWithTimings(const TdtDecodeRequest& request, const InferenceModel& decoderModel,
                                    const InferenceModel& jointModel, TdtDecoderState& decoderState,
                                    std::stop_token stop = {}) const;

    // Keeps the label in the hint's script when the top-K offers a token that is.
    static void tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    const std::optional<Language>& language,
                                    const std::unordered_map<int, std::string>* vocabulary, std::int64_t blankId);
    // Replaces a blocklisted label by the best allowed top-K candidate.
    static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                      const std::optional<std::vector<float>>& topKLogits,
                                      const std::unordered_map<int, std::string>* vocabulary, std::int64_t blankId);

    static float clampProbability(float value);

    AppLogger logger;
    ASRConfig config;
};

// The adapter for models whose blank is 1024.
struct TdtDecoderV2 {
    explicit TdtDecoderV2(const ASRConfig& config);
    ASRConfig config;
};

}  // namespace brookvoice
