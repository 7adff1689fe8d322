/*
 * Loads the eight default models as one set, hands them out by stage, and switches to a larger
 * build when a token count exceeds the default. loadIfNeeded has to succeed first: it records the
 * repository folder that the bucket loads read from. One mutex guards the maps and that folder and
 * stays locked through downloads and loads, so a second caller waits instead of loading twice.
 */
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ModelStore.h"

#include <chrono>
#include <cstdio>

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Brookvoice/TTS/TtsFiles.h"
#include "platform/fs/Existence.h"

namespace fs = std::filesystem;

namespace brookvoice {

using Units = platform::ml::MLComputeUnits;

namespace {
// Gives the load order, and its size is what isLoaded compares against. A new stage has to be
// added here as well as to the two switches below.
const StyleTTS2ModelStore::Stage allStages[] = {
    StyleTTS2ModelStore::Stage::textEncoder,       StyleTTS2ModelStore::Stage::bert,
    StyleTTS2ModelStore::Stage::refEncoder,        StyleTTS2ModelStore::Stage::fusedDiffusionSampler,
    StyleTTS2ModelStore::Stage::durationPredictor, StyleTTS2ModelStore::Stage::fusedF0nHarSource,
    StyleTTS2ModelStore::Stage::decoderPre,        StyleTTS2ModelStore::Stage::decoderUpsample};
}

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, Units computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::string StyleTTS2ModelStore::bundleName(Stage stage) {
    switch (stage) {
        case Stage::textEncoder: return "text_encoder_fp16.mlmodelc";
        case Stage::bert: return "bert_fp16.mlmodelc";
        case Stage::refEncoder: return "ref_encoder_fp16.mlmodelc";
        case Stage::fusedDiffusionSampler: return "fused_diffusion_sampler_fp16.mlmodelc";
        case Stage::durationPredictor: return "duration_predictor_fp16.mlmodelc";
        case Stage::fusedF0nHarSource: return "fused_f0n_har_source.mlmodelc";
        case Stage::decoderPre: return "decoder_pre_fp16.mlmodelc";
        case Stage::decoderUpsample: return "decoder_upsample_fp16.mlmodelc";
    }
    return "";
}

// A request for cpuOnly overrides the table. Other requests do not change it: with cpuAndGPU asked
// for, bert is still loaded with all units.
Units StyleTTS2ModelStore::unitsFor(Stage stage) const {
    if (computeUnits_ == Units::cpuOnly) return Units::cpuOnly;
    switch (stage) {
        case Stage::textEncoder: return Units::cpuOnly;
        case Stage::bert: return Units::all;
        case Stage::refEncoder: return Units::cpuAndGPU;
        case Stage::fusedDiffusionSampler: return Units::all;
        case Stage::durationPredictor: return Units::cpuOnly;
        case Stage::fusedF0nHarSource: return Units::cpuOnly;
        case Stage::decoderPre: return Units::cpuAndNeuralEngine;
        case Stage::decoderUpsample: return Units::cpuOnly;
    }
    return Units::cpuOnly;
}

// Expects the caller to hold the mutex and to have set repoDirectory_, and takes no lock itself. A
// missing bundle and one that fails to load give different errors, the second carrying the
// loader's message.
StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadBundle(const std::string& bundle, Units units) const {
    const fs::path folder = *repoDirectory_ / bundle;
    if (!platform::entryExists(folder)) throw StyleTTS2Error::modelFileNotFound(bundle);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Model model;
    try {
        model = platform::ml::MLModel::load(folder, configuration);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::corruptedModel(bundle, error.what());
    }
    logger_.info("Loaded " + bundle);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    // One stage can stand for the whole set because models_ is filled by a single move, after the
    // last bundle has loaded. If a load throws, the local map is dropped and this test still fails
    // on the next call.
    if (models_.count(Stage::textEncoder)) return;
    // Stays set even if a bundle below fails to load.
    repoDirectory_ = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
    logger_.info("Loading StyleTTS2 CoreML models from " + repoDirectory_->string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    std::map<Stage, Model> loaded;
    for (Stage stage : allStages) loaded[stage] = loadBundle(bundleName(stage), unitsFor(stage));
    models_ = std::move(loaded);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

bool StyleTTS2ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.size() == std::size(allStages);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::model(Stage stage) const {
    std::lock_guard lock(mutex_);
    auto it = models_.find(stage);
    if (it == models_.end()) throw StyleTTS2Error::notInitialized();
    return it->second;
}

// Returns the first size that fits, so the list must be in ascending order for that to be the
// smallest. With 64, 128 and 256, a count of 65 gives 128, 256 gives 256, and 257 throws.
std::int64_t StyleTTS2ModelStore::resolveBucket(std::int64_t tokenCount) {
    for (std::int64_t size : StyleTTS2Constants::bucketTokenSizes())
        if (size >= tokenCount) return size;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bertModel(std::int64_t tokenCount) { return bucketModel(tokenCount, true); }

StyleTTS2ModelStore::Model StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount) {
    return bucketModel(tokenCount, false);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bucketModel(std::int64_t tokenCount, bool bert) {
    // Small counts use the default stage. This path must return before the lock below is taken,
    // because model() locks the same mutex and std::mutex is not recursive.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return model(bert ? Stage::bert : Stage::fusedDiffusionSampler);
    const std::int64_t bucket = resolveBucket(tokenCount);
    std::lock_guard lock(mutex_);
    // The two stages are cached apart, since the same bucket number names a different bundle for
    // each.
    auto& cache = bert ? bucketBertModels_ : bucketSamplerModels_;
    if (auto it = cache.find(bucket); it != cache.end()) return it->second;
    // The folder is set by loadIfNeeded and is not cleared by unload, so after an unload a larger
    // bucket can still be loaded while the default stages throw notInitialized.
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_);
    const std::string bundle = (bert ? "bert_fp16_t" : "fused_diffusion_sampler_fp16_t") + std::to_string(bucket) +
                               ".mlmodelc";
    // Matches what unitsFor gives the default bert and sampler stages.
    Model model = loadBundle(bundle, computeUnits_ == Units::cpuOnly ? Units::cpuOnly : Units::all);
    cache[bucket] = model;
    return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// Drops only the store's own references, so a model still held by a caller lives on until that
// caller lets go. With models_ empty, the next loadIfNeeded loads the default set again.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    models_.clear();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace brookvoice
