/*
 * The object keeps a model store, a phonemizer, a mel extractor and a synthesizer as shared parts
 * next to the mutex that accompanies them. Text, IPA and token ids have their own entry points,
 * and each takes alpha, beta and a noise seed. The pair returned by referenceMel matches what the
 * mel overload of synthesize accepts, so one reference recording can be analysed once and its mel
 * reused for many utterances.
 */
#pragma once
// The StyleTTS2 engine's entry point: English text, an IPA string or symbol
// ids spoken in the voice of a reference recording (or a reference mel),
// as 24 kHz float samples. Calls are safe from several threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

// Forward declarations are enough because the header names these types only through pointers,
// references and return types.
class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2MelExtractor;
class StyleTTS2Synthesizer;

class StyleTTS2Manager {
public:
    explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    ~StyleTTS2Manager();

    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

    bool isAvailable() const;
    void initialize();
    void cleanup();

    std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudio, float alpha,
                                  float beta, std::uint64_t noiseSeed);
    std::vector<float> synthesizeIPA(std::string_view ipa, const std::filesystem::path& referenceAudio, float alpha,
                                     float beta, std::uint64_t noiseSeed);
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::filesystem::path& referenceAudio,
                                  float alpha, float beta, std::uint64_t noiseSeed);
    // The frame count is the stride of the band-major mel: band m of frame t sits at m *
    // referenceMelFrames + t, so a wrong count would mix bands.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);
    // (mel, frames), zero frames included.
    std::pair<std::vector<float>, std::int64_t> referenceMel(const std::filesystem::path& referenceAudio);

    // The store of the last successful initialisation (for inspection).
    std::shared_ptr<StyleTTS2ModelStore> store() const;

private:
    struct Parts;
    Parts parts() const;
    std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;
    std::pair<std::vector<float>, std::int64_t> requiredMel(const StyleTTS2MelExtractor& extractor,
                                                            const std::filesystem::path& url) const;

    AppLogger logger_{"StyleTTS2Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    // Mutable so that const methods can lock it too.
    mutable std::mutex mutex_;
    // Shared ownership lets a copied pointer outlive a later reset of the member.
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
    std::shared_ptr<const StyleTTS2MelExtractor> melExtractor_;
    std::shared_ptr<const StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace brookvoice
