#pragma once
// Everything PocketTTS loads for one language: the models of the chosen
// placement, their discovered tensor names, the constant tensors, the voices
// read so far and, on demand, the Mimi encoder for voice cloning.
//
// One operation runs at a time (a mutex); downloads and model loads happen
// outside it. A load publishes its models, names and constants together, so
// a load that fails part-way leaves nothing behind and the next call starts
// again.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

struct PocketTtsStateModels {
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> generate;
};

class PocketTtsModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }

    void loadIfNeeded();
    void loadMimiEncoderIfNeeded();
    bool isMimiEncoderAvailable() const;
    bool isLoaded() const;

    // Each throws PocketTTSError::modelNotFound when absent.
    Model condStep() const;
    Model condPrefill() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    Model mimiEncoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    std::filesystem::path repoDir() const;
    bool hasCondPrefill() const;

    // The discovered names (absent before a load).
    std::optional<PocketTtsLayerKeys> condLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys() const;
    std::optional<PocketTtsStateModels> stateModels() const;

    PocketTtsVoiceData voiceData(const std::string& name);
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile) const;
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples) const;

private:
    struct Loaded;

    PocketTtsLanguage language_;
    std::optional<std::filesystem::path> directory_;
    PocketTtsPrecision precision_;
    PocketTtsModelPlacement placement_;

    mutable std::mutex mutex_;
    std::shared_ptr<const Loaded> loaded_;
    std::optional<std::filesystem::path> languageRoot_;
    Model mimiEncoder_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
};

}  // namespace brookvoice
