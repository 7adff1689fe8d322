/*
 * Speaks text by cutting it into chunks, running each through one synthesizer and joining the
 * pieces with zero samples. initialize() builds a model store and a synthesizer in local variables
 * and publishes both under the mutex. synthesize() copies the two pointers under that mutex and
 * then works without it, so the objects it uses stay alive even if cleanup() runs meanwhile. It
 * throws notInitialized before a successful initialize() and after cleanup().
 */
#include "Brookvoice/TTS/Supertonic3/Supertonic3Manager.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextChunker.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/JsonText.h"

namespace fs = std::filesystem;

namespace brookvoice {

namespace {

// "unicode_indexer.json": a list of signed 64-bit integers.
std::vector<std::int64_t> readIndexer(const fs::path& file) {
    // Failures here are plain runtime errors; initialize() turns them into
    // unicodeIndexerLoadFailed with the same text.
    const nlohmann::json root = platform::parseJson(tts_files::readWholeFile(file));
    if (root.is_discarded()) throw std::runtime_error("the data is not valid JSON");
    if (!root.is_array()) throw std::runtime_error("expected a list of integers");
    std::vector<std::int64_t> indexer;
    indexer.reserve(root.size());
    for (const auto& value : root) {
        // An unsigned value also counts as an integer, so one above INT64_MAX needs its own test
        // or it would turn negative: 9223372036854775808 is refused, 9223372036854775807 passes. A
        // number written as 3.0 is a float and is refused.
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            throw std::runtime_error("entry " + std::to_string(indexer.size()) + " is not a 64-bit integer");
        indexer.push_back(value.get<std::int64_t>());
    }
    return indexer;
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator) {}

Supertonic3Manager::~Supertonic3Manager() = default;

// An exception from initialize() reaches the caller and the manager is destroyed, so a manager
// that is returned has been initialised.
std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          platform::ml::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize();
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    // The synthesizer and the store are set and cleared together under this mutex, so testing one
    // answers for both.
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

void Supertonic3Manager::initialize() {
    if (isAvailable()) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded();
    // Must follow loadIfNeeded(), because repoDir() throws until a load has succeeded.
    const fs::path folder = store->repoDir();
    std::vector<std::int64_t> indexer;
    try {
        indexer = readIndexer(folder / "unicode_indexer.json");
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
    // The synthesizer takes its own share of the store, so the local pointer is copied here and
    // moved only when it is published.
    auto synthesizer =
        std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)));
    {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + platform::ml::computeUnitsName(computeUnits_) + ")");
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                          float speed, float silenceDuration) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
        store = store_;
    }
    if (!synthesizer || !store) throw Supertonic3Error::notInitialized();

    const bool cjk = Supertonic3Constants::cjkLanguages().count(language) > 0;
    // A language outside the CJK set gets the Latin limit.
    const auto maxLen = cjk ? Supertonic3Constants::maxChunkLengthCJK : Supertonic3Constants::maxChunkLengthLatin;
    const auto chunks = Supertonic3TextChunker::chunk(text, int(maxLen));
    if (chunks.empty()) throw Supertonic3Error::emptyText();

    // The silence between chunks: a count of samples that must be a finite
    // number within reach of a sample list.
    const float silenceSamples = silenceDuration * float(store->config().ae.sampleRate);
    if (!std::isfinite(silenceSamples) || silenceSamples >= float(std::numeric_limits<std::int32_t>::max()))
        throw Supertonic3Error::inferenceFailed("silence", "silence duration " + std::to_string(silenceDuration) +
                                                               " s is not a usable number of samples");
    // The fraction is cut off, so 0.5 s at 44100 Hz gives 22050 samples. Less than one sample, or
    // a negative duration, gives none.
    const std::int64_t silenceCount = silenceSamples >= 1.0f ? std::int64_t(silenceSamples) : 0;

    // The first chunk stands outside the loop so that silence falls only between chunks: three
    // chunks get two silences.
    auto first = synthesizer->infer(chunks.front(), language, style, totalSteps, speed);
    Result result{std::move(first.samples), first.duration};
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        auto piece = synthesizer->infer(chunks[i], language, style, totalSteps, speed);
        result.samples.insert(result.samples.end(), std::size_t(silenceCount), 0.0f);
        result.samples.insert(result.samples.end(), piece.samples.begin(), piece.samples.end());
        // Adds seconds, not sample counts: chunks of 1.5 s and 2 s with 0.25 s of silence give
        // 3.75 s.
        result.duration += piece.duration + silenceDuration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::move(store_);
        synthesizer_.reset();
    }
    // Runs after the manager's mutex is released, because unload() waits for the store's own
    // mutex, which may be held during a model load. A second cleanup() finds a null pointer and
    // does nothing.
    if (store) store->unload();
}

}  // namespace brookvoice
