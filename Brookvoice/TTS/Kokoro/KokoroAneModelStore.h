#pragma once
// Everything the Kokoro engine reads from disk: the seven stage models, the
// phoneme vocabulary, the voice packs (by name) and, for the Mandarin
// variant, the Mandarin pronunciation pipeline with the user's lexicon.
// Loaded lazily through the resource downloader and kept until cleanup().
// Operations run one at a time; the models it hands out stay usable after.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinCustomLexicon.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneComputeUnits.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneVocab.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneVoicePack.h"

namespace platform::ml {
class MLModel;
}

namespace brookvoice {

class MandarinG2P;
class MandarinG2pwModel;

class KokoroAneModelStore {
public:
    KokoroAneModelStore(std::optional<std::filesystem::path> directory = std::nullopt,
                        KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                        KokoroAneVariant variant = KokoroAneVariant::english);
    ~KokoroAneModelStore();
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    // Loads the seven stages and the vocabulary once (all or nothing), then
    // preloads the variant's default voice.
    void loadIfNeeded();
    bool isLoaded() const;
    // Throws KokoroAneError::modelNotLoaded with the bundle name.
    std::shared_ptr<platform::ml::MLModel> model(KokoroAneStage stage) const;
    // Throws KokoroAneError::modelNotLoaded("vocab.json").
    KokoroAneVocab vocabulary() const;
    // The voice's pack, read on first use and cached by name.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string& voice);
    void cleanup();

    // The Mandarin pipeline, built on first use (Mandarin stores only).
    std::shared_ptr<const MandarinG2P> mandarinG2PPipeline();
    // Also replaces the lexicon of a pipeline already built.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    KokoroAneVariant variant() const { return variant_; }
    const KokoroAneComputeUnits& computeUnits() const { return computeUnits_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }

private:
    std::shared_ptr<const KokoroAneVoicePack> voicePackLocked(const std::string& voice);
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory);

    mutable std::recursive_mutex mutex_;
    AppLogger logger_{"KokoroAneModelStore"};
    std::map<KokoroAneStage, std::shared_ptr<platform::ml::MLModel>> models_;
    std::optional<KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    std::shared_ptr<const MandarinG2P> mandarinG2P_;
    MandarinCustomLexicon mandarinCustomLexicon_;
};

}  // namespace brookvoice
