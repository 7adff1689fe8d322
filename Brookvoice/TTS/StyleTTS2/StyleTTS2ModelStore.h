#pragma once
// The StyleTTS2 stage models: eight default bundles loaded together, and
// larger builds of the bert and diffusion-sampler stages per token bucket
// (64, 128, 256), fetched and loaded on first need. Operations run one at a
// time; the models it hands out stay usable after.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Brookvoice/Foundation/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class StyleTTS2ModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    enum class Stage {
        textEncoder,
        bert,
        refEncoder,
        fusedDiffusionSampler,
        durationPredictor,
        fusedF0nHarSource,
        decoderPre,
        decoderUpsample
    };

    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits);

    // All eight default stages or none: a load that fails part-way keeps
    // nothing, so the next call loads again.
    void loadIfNeeded();
    bool isLoaded() const;
    // Throws StyleTTS2Error::notInitialized when the stage is not loaded.
    Model model(Stage stage) const;
    Model textEncoder() const { return model(Stage::textEncoder); }
    Model bert() const { return model(Stage::bert); }
    Model refEncoder() const { return model(Stage::refEncoder); }
    Model fusedDiffusionSampler() const { return model(Stage::fusedDiffusionSampler); }
    Model durationPredictor() const { return model(Stage::durationPredictor); }
    Model fusedF0nHarSource() const { return model(Stage::fusedF0nHarSource); }
    Model decoderPre() const { return model(Stage::decoderPre); }
    Model decoderUpsample() const { return model(Stage::decoderUpsample); }

    Model bertModel(std::int64_t tokenCount);
    Model samplerModel(std::int64_t tokenCount);
    // The smallest bucket holding the count; throws noBucketAvailable.
    static std::int64_t resolveBucket(std::int64_t tokenCount);
    std::filesystem::path repoDir() const;
    void unload();

    // The bundle of a default stage and the compute units it is loaded with.
    static std::string bundleName(Stage stage);
    platform::ml::MLComputeUnits unitsFor(Stage stage) const;

private:
    Model bucketModel(std::int64_t tokenCount, bool bert);
    Model loadBundle(const std::string& bundle, platform::ml::MLComputeUnits units) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"StyleTTS2ModelStore"};
    std::map<Stage, Model> models_;
    std::map<std::int64_t, Model> bucketBertModels_;
    std::map<std::int64_t, Model> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
};

}  // namespace brookvoice
