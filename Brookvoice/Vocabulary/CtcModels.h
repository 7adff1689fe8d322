#pragma once
// The CTC model pair of context biasing (a mel-spectrogram front end and an
// audio encoder with a CTC head) with its id-to-piece vocabulary: where a
// variant lives on disk, and the managed (hub, with one purge and retry),
// plain and direct ways to load it.
//
// The operations block the calling thread; `stop` cancels a hub download.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "Brookvoice/ASR/TdtDecoder.h"
#include "Brookvoice/Vocabulary/CtcModelVariant.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct CtcModels {
    using Model = std::shared_ptr<platform::ml::MLModel>;

    Model melSpectrogram;
    Model encoder;
    platform::ml::MLModelConfiguration configuration;
    // CTC token id to token piece, from "vocab.json".
    Vocabulary vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // "<data folder>/Brookvoice/Models/<the variant's cache folder>".
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // Both compiled models and "vocab.json" are in the folder.
    static bool modelsExist(const std::filesystem::path& folder);
    // Low-precision accumulation allowed, CPU and Neural Engine.
    static platform::ml::MLModelConfiguration modelConfiguration();

    // Makes sure the variant's files are on disk (fetching them into
    // <parent of the target>/<the variant's cache folder>) and returns the
    // target: `to`, or the default folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                          bool force = false, std::stop_token stop = {});
    // Loads through the hub (the models from <parent>/<cache folder>, the
    // vocabulary from `from` itself).
    static CtcModels load(const std::filesystem::path& from, CtcModelVariant variant, std::stop_token stop = {});
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                     std::stop_token stop = {});
    // Loads the two compiled models straight from the folder; never downloads.
    static CtcModels loadDirect(const std::filesystem::path& from, CtcModelVariant variant);
    // "vocab.json" of the folder. Throws AsrModelsError::modelNotFound when
    // it is missing; a read or JSON error passes through. A document of
    // another shape gives an empty vocabulary.
    static Vocabulary loadVocabulary(const std::filesystem::path& from);
};

}  // namespace brookvoice
