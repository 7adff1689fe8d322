/*
 * Loads the Core ML models and hands them out as shared pointers, with one mutex around the state
 * that changes. loadIfNeeded() gets the folder from the downloader, reads the configuration, loads
 * the models into locals and then publishes them. With a bucketed estimator that step loads no
 * estimator; vectorEstimator() loads one per bucket on request and keeps it until unload(). A
 * model already handed out outlives unload(), since its holder shares ownership.
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3ModelStore.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "Brookvoice/Hub/ModelNames.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

using Units = platform::ml::MLComputeUnits;
using Kind = Supertonic3VectorEstimator::Kind;

namespace {

// Used only in the error text; the choice itself goes through aneBuckets, so the two must agree.
constexpr std::int64_t largestBucket = 512;

std::string quantizationSuffix(const Supertonic3VectorEstimator& option) {
    return std::string(Supertonic3Quantizations::rawValue(option.quantization));
}

// The configuration of "tts.json"; the engine divides by and sizes its
// buffers from all four numbers, so a value below 1 is refused like a file
// that does not decode.
Supertonic3Config readConfig(const fs::path& file) {
    Supertonic3Config config = Supertonic3Config::decode(tts_files::readWholeFile(file));
    const std::pair<const char*, std::int64_t> values[] = {{"sample_rate", config.ae.sampleRate},
                                                           {"base_chunk_size", config.ae.baseChunkSize},
                                                           {"chunk_compress_factor", config.ttl.chunkCompressFactor},
                                                           {"latent_dim", config.ttl.latentDim}};
    // The first bad value ends the check, and its key is named in the error. loadIfNeeded()
    // catches that error, so a sample_rate of 0 leads to a warning and not to a failed load.
    for (const auto& [key, value] : values)
        if (value < 1) throw std::runtime_error("the value of \"" + std::string(key) + "\" is not positive");
    return config;
}

}  // namespace

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, Units computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// A store set to cpuOnly keeps the estimator on the CPU whatever its kind. Otherwise the dynamic
// and bucketed kinds replace the store's setting with their own: `all` becomes cpuAndGPU for
// dynamic and cpuAndNeuralEngine for aneBucketed, while fp16Dynamic keeps `all`.
Units Supertonic3ModelStore::vectorEstimatorUnits() const {
    switch (veOption_.kind) {
        case Kind::dynamic: return computeUnits_ == Units::cpuOnly ? Units::cpuOnly : Units::cpuAndGPU;
        case Kind::fp16Dynamic: return computeUnits_;
        case Kind::aneBucketed: return computeUnits_ == Units::cpuOnly ? Units::cpuOnly : Units::cpuAndNeuralEngine;
    }
    return computeUnits_;
}

// Tells a file that is absent (modelFileNotFound) from one that is there but fails to load
// (corruptedModel). It takes no lock, because its callers already hold mutex_ and that mutex is
// not recursive.
Supertonic3ModelStore::Model Supertonic3ModelStore::loadModel(const fs::path& folder, const std::string& fileName,
                                                              Units units) const {
    const fs::path location = folder / fileName;
    if (!platform::entryExists(location)) throw Supertonic3Error::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Model model;
    try {
        model = platform::ml::MLModel::load(location, configuration);
    } catch (const std::exception& error) {
        throw Supertonic3Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::loadIfNeeded() {
    // Held through the download and the loading, so a second caller waits and then returns at the
    // check below. The getters wait as well.
    std::lock_guard lock(mutex_);
    // The text encoder stands for the whole set, because the models are published together and
    // dropped together.
    if (textEncoderModel_) return;
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());

    // Starts from the values the store already holds, which are the defaults before the first
    // load. A missing or refused tts.json leaves them in use.
    Supertonic3Config config = config_;
    const fs::path configFile = folder / ModelNames::Supertonic3::configFile;
    if (platform::entryExists(configFile)) {
        try {
            config = readConfig(configFile);
        } catch (const std::exception& error) {
            logger_.warning(std::string("Failed to decode tts.json (") + error.what() + "); using compile-time defaults");
        }
    }

    logger_.info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    namespace names = ModelNames::Supertonic3;
    // Locals keep a failure harmless to the members: if the vocoder throws, textEncoderModel_ is
    // still null and the next call starts over.
    Model textEncoder = loadModel(folder, std::string(names::textEncoderFile), computeUnits_);
    Model durationPredictor = loadModel(folder, std::string(names::durationPredictorFile), computeUnits_);
    Model vocoder = loadModel(folder, std::string(names::vocoderFile), computeUnits_);
    Model vectorEstimator;
    // aneBucketed matches neither branch, so its vectorEstimatorModel_ stays null and
    // vectorEstimator() never reads it.
    if (veOption_.kind == Kind::dynamic)
        vectorEstimator = loadModel(folder, names::vectorEstimatorFileFor(quantizationSuffix(veOption_), std::nullopt),
                                    vectorEstimatorUnits());
    else if (veOption_.kind == Kind::fp16Dynamic)
        vectorEstimator = loadModel(folder, std::string(names::vectorEstimatorFile), vectorEstimatorUnits());

    // Everything loaded: publish it together.
    repoDirectory_ = folder;
    config_ = config;
    textEncoderModel_ = std::move(textEncoder);
    durationPredictorModel_ = std::move(durationPredictor);
    vocoderModel_ = std::move(vocoder);
    vectorEstimatorModel_ = std::move(vectorEstimator);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info(std::string("Supertonic-3 models loaded in ") + seconds + "s");
}

bool Supertonic3ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return textEncoderModel_ != nullptr;
}

namespace {
// Copies the pointer while the calling getter holds mutex_, so unload() cannot clear it half-way.
Supertonic3ModelStore::Model required(const Supertonic3ModelStore::Model& model) {
    if (!model) throw Supertonic3Error::notInitialized();
    return model;
}
}  // namespace

Supertonic3ModelStore::Model Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return required(textEncoderModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return required(durationPredictorModel_);
}

Supertonic3ModelStore::Model Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return required(vocoderModel_);
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(std::int64_t forLatentLength) {
    std::lock_guard lock(mutex_);
    // An estimator for any length reports the requested length back as the padded length, which
    // tells the synthesizer that no padding is needed.
    if (veOption_.kind != Kind::aneBucketed) return {required(vectorEstimatorModel_), forLatentLength};
    std::int64_t bucket = 0;
    // Takes the first size that fits, which is the smallest only while aneBuckets is in ascending
    // order. With 128, 256 and 512, a length of 200 or 256 gets 256, and 513 gets none and leaves
    // bucket at 0.
    for (int size : ModelNames::Supertonic3::aneBuckets)
        if (size >= forLatentLength) {
            bucket = size;
            break;
        }
    if (bucket == 0)
        throw Supertonic3Error::inferenceFailed("vector_estimator", "latent length " + std::to_string(forLatentLength) +
                                                                        " exceeds largest ANE bucket " +
                                                                        std::to_string(largestBucket) +
                                                                        "; use a dynamic VectorEstimator");
    if (auto it = bucketModels_.find(bucket); it != bucketModels_.end()) return {it->second, bucket};
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    // The mutex is still held here, so two threads that need the same bucket load it once. A load
    // that throws stores nothing, and the next request tries again.
    Model model = loadModel(*repoDirectory_,
                            ModelNames::Supertonic3::vectorEstimatorFileFor(quantizationSuffix(veOption_), int(bucket)),
                            vectorEstimatorUnits());
    bucketModels_[bucket] = model;
    return {model, bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    // Takes no lock of its own, since repoDir() locks the same non-recursive mutex.
    return repoDir() / ModelNames::Supertonic3::unicodeIndexerFile;
}

// Clearing the text encoder is what makes loadIfNeeded() load again. The folder and the
// configuration are kept, so repoDir() and config() answer as before.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace brookvoice
