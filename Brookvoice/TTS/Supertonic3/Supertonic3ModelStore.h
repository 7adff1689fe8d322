#pragma once
// The Supertonic-3 models: text encoder, duration predictor and vocoder, and
// the vector estimator chosen by the store's option (one for any length, or
// one per latent-length bucket of 128, 256 and 512 loaded on first need),
// with the configuration read from "tts.json". Operations run one at a
// time; the models it hands out stay usable after.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Config.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class Supertonic3ModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;
    struct VectorEstimatorChoice {
        Model model;
        std::int64_t paddedLength = 0;
    };

    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator());

    // Fetches what is missing and loads the models: all of them or none, so
    // a load that fails part-way keeps nothing and the next call loads again.
    void loadIfNeeded();
    bool isLoaded() const;

    // Each throws Supertonic3Error::notInitialized when not loaded.
    Model textEncoder() const;
    Model durationPredictor() const;
    Model vocoder() const;
    // The model for a latent length and the length it expects (the bucket,
    // or the length itself for an estimator of any length).
    VectorEstimatorChoice vectorEstimator(std::int64_t forLatentLength);
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    void unload();
    Supertonic3Config config() const;

    // The compute units the vector estimator of this store loads with.
    platform::ml::MLComputeUnits vectorEstimatorUnits() const;
    const Supertonic3VectorEstimator& vectorEstimatorOption() const { return veOption_; }

private:
    Model loadModel(const std::filesystem::path& folder, const std::string& fileName,
                    platform::ml::MLComputeUnits units) const;

    mutable std::mutex mutex_;
    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    std::optional<std::filesystem::path> repoDirectory_;
    Model textEncoderModel_;
    Model durationPredictorModel_;
    Model vocoderModel_;
    Model vectorEstimatorModel_;
    std::map<std::int64_t, Model> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace brookvoice
