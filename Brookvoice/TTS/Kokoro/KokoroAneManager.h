#pragma once
// The Kokoro engine's entry point for one language variant: text (or a
// phoneme string) to 24 kHz mono speech, as a detailed result or WAV bytes.
// Holds the model store, the default voice, the English phonemizer and the
// custom lexicons. Calls are safe from several threads; the manager's own
// fields change one call at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/FrontEnd/LexiconAssetCache.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinCustomLexicon.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneComputeUnits.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneEnglishPhonemizer.h"

namespace brookvoice {

class KokoroAneModelStore;

class KokoroAneManager {
public:
    // With no store a new one is made from `directory`, `computeUnits` and
    // the variant; a given store is shared and the two are unused.
    explicit KokoroAneManager(KokoroAneVariant variant = KokoroAneVariant::english,
                              std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr);
    ~KokoroAneManager();

    void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    void cleanup();

    std::string phonemes(std::string_view text);
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = KokoroAneConstants::defaultSpeed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                std::stop_token stop = {});
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            std::stop_token stop = {});

    KokoroAneVariant variant() const { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }
    // Whether an English phonemizer is kept for the next calls.
    bool hasStoredEnglishPhonemizer() const;

private:
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer();
    KokoroAneSynthesisResult runChain(std::string_view phonemes, const std::optional<std::string>& voice, float speed,
                                      const std::stop_token& stop);
    std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result) const;

    AppLogger logger_{"KokoroAneManager"};
    std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    LexiconAssetCache englishLexiconCache_;
};

}  // namespace brookvoice
