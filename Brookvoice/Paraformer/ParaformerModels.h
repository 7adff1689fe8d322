#pragma once
// The four Paraformer models and their vocabulary, and the model folder
// "paraformer-large-zh" under the speech models root.
#include <filesystem>
#include <memory>

#include "Brookvoice/ASR/InferenceModel.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/Paraformer/ParaformerPrecision.h"
#include "Brookvoice/Vocabulary/CtcDecoding.h"

namespace brookvoice {

struct ParaformerModels {
    std::shared_ptr<InferenceModel> preprocessor;  // waveform to features
    std::shared_ptr<InferenceModel> encoder;       // features to encoder rows
    std::shared_ptr<InferenceModel> cifAlphas;     // encoder rows to one CIF weight per frame
    std::shared_ptr<InferenceModel> decoder;       // encoder rows and embeddings to token logits
    CtcVocabulary vocabulary;

    // The speech models root: "Brookvoice/Models" in the user's data folder
    // (not created here).
    static std::filesystem::path modelsRootDirectory();
    // The Paraformer folder, fetched from the model hub unless every file of
    // the precision is present (with `force`, after removing the folder;
    // a failure to remove it is ignored). Throws the hub's errors.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          ProgressHandler progressHandler = {});
    // Loads the preprocessor, encoder, CIF predictor and decoder (each a
    // compiled folder, or a package compiled on the spot) and the
    // vocabulary. Throws ASRError "Paraformer model not found: <name>",
    // the runtime's errors and the vocabulary's.
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision, ProgressHandler progressHandler = {});
    // Every compiled model of the precision and "vocab.json" are present
    // (packages do not count).
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    // "vocab.json" of a folder: an array of pieces (id = index), or an object
    // of decimal ids (an optional sign, fitting 64 bits) to pieces, other
    // keys skipped. Throws std::filesystem::filesystem_error when the file
    // cannot be read and ASRError "Failed to parse vocab.json (expected
    // array or dict)" for anything else.
    static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

}  // namespace brookvoice
