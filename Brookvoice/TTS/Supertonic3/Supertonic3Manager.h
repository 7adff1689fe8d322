#pragma once
// The Supertonic-3 engine's entry point: text in any of its languages spoken
// in a voice style, cut into chunks that are spoken one after another and
// joined with short silences, as float samples at the models' rate
// (normally 44.1 kHz). Calls are safe from several threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class Supertonic3ModelStore;
class Supertonic3Synthesizer;

class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0;  // seconds: the chunks' predicted durations and the silences between them
    };

    explicit Supertonic3Manager(
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator());
    ~Supertonic3Manager();

    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator());

    bool isAvailable() const;
    // Fetches what is missing and loads the models and the character table;
    // does nothing when already initialised.
    void initialize();
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration);
    void cleanup();

    // The store of the last successful initialisation (for inspection).
    std::shared_ptr<Supertonic3ModelStore> store() const;

private:
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace brookvoice
