#pragma once
// The Paraformer recogniser for Chinese speech: one utterance of 16 kHz
// mono samples (or an audio file) to one text, through the preprocessor, an
// encoder padded to a fixed length, CIF weights, integrate-and-fire and a
// non-autoregressive decoder.
//
// A manager holds complete models from creation on; calls run one at a
// time and carry nothing over from one to the next.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Brookvoice/Paraformer/ParaformerModels.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // Downloads the models when needed, loads them and makes a manager.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision, ProgressHandler progressHandler = {});

    // Reads and converts an audio file to 16 kHz mono, then transcribes it.
    std::string transcribe(const std::filesystem::path& audioURL);
    // Samples in -1 ... 1 to text (possibly empty). At most 512 feature
    // frames are used (with a warning) and at most 128 tokens. Throws
    // ASRError for a missing or too small model output, and the models'
    // errors unchanged.
    std::string transcribe(std::span<const float> audio);

    // The best id of each of the first `tokenCount` rows of [1, T, V]
    // logits (the lowest id on ties; NaN never wins), ids 0-2 and ids
    // without a piece skipped, the pieces joined with U+2581 as a space and
    // spaces and tabs trimmed.
    static std::string decode(const platform::ml::MLMultiArray& logits, std::int64_t tokenCount,
                              const CtcVocabulary& vocabulary);

private:
    std::mutex mutex_;
    ParaformerModels models_;
};

}  // namespace brookvoice
