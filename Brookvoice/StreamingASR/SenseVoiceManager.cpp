/*
 * Turns a clip of audio into text in one pass, and finds, downloads and loads the model files this
 * needs. Loading picks an encoder file by precision, fetches the folder if a needed file is
 * absent, and hands the two models and the vocabulary to a manager. Transcription then runs under
 * one lock: samples are scaled and go through the preprocessor, the features are fitted into a
 * fixed-length encoder input, and the logits are decoded greedily. The count of valid frames
 * travels with the logits, so that decoding stops before the output that belongs to padding.
 */
#include "Brookvoice/StreamingASR/SenseVoiceManager.h"

#include <algorithm>
#include <regex>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/MLModelUtils.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/Paraformer/ParaformerModels.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/StreamingASR/UnifiedText.h"
#include "platform/fs/Existence.h"

namespace brookvoice {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const AppLogger& managerLogger() {
    static const AppLogger logger("SenseVoiceManager");
    return logger;
}

const AppLogger& modelsLogger() {
    static const AppLogger logger("SenseVoiceModels");
    return logger;
}

}  // namespace

// 300 frames give 512, exactly 512 also gives 512, and 0 gives 128. Above 1800 the result is
// smaller than `frames`, so the caller must shorten the input first, as runEncoder does.
std::int64_t SenseVoiceConfig::pickBucket(std::int64_t frames) {
    // The first match is the tightest fit only because `buckets` is in ascending order.
    for (auto bucket : buckets)
        if (bucket >= frames) return bucket;
    return maxFrames;
}

namespace SenseVoiceEncoderPrecisions {

// These spellings also select the variant in the hub download, so they are more than log text.
const char* rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::fp16: return "fp16";
    case SenseVoiceEncoderPrecision::int8: return "int8";
    case SenseVoiceEncoderPrecision::fp32: break;
    }
    return "fp32";
}

// Compares against rawValue, so both directions share one set of spellings. The match is exact and
// case-sensitive: "int8" is found, "INT8" gives nullopt.
std::optional<SenseVoiceEncoderPrecision> fromRawValue(const std::string& text) {
    for (auto p : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8, SenseVoiceEncoderPrecision::fp32})
        if (text == rawValue(p)) return p;
    return std::nullopt;
}

// The name has no extension; modelsExist adds ".mlmodelc" to it. The fp16 encoder is the one
// without a suffix.
std::string encoderBaseName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8: return "SenseVoiceSmall_int8";
    case SenseVoiceEncoderPrecision::fp32: return "SenseVoiceSmall_fp32";
    case SenseVoiceEncoderPrecision::fp16: break;
    }
    return "SenseVoiceSmall";
}

}  // namespace SenseVoiceEncoderPrecisions

fs::path SenseVoiceModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

// Only the encoder of the requested precision counts. A folder that holds just the int8 encoder is
// incomplete for fp16, so changing precision can start a download.
bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    return platform::pathExists(folder / "SenseVoicePreprocessor.mlmodelc") &&
           platform::pathExists(folder / (SenseVoiceEncoderPrecisions::encoderBaseName(precision) + ".mlmodelc")) &&
           platform::pathExists(folder / "vocab.json");
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force, ProgressHandler progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / "sensevoice-small";
    if (force) {
        std::error_code ec;
        // Removes the whole folder, including encoders of other precisions. The error code
        // overload keeps a failed removal from throwing, and the download goes ahead.
        fs::remove_all(folder, ec);
    } else if (modelsExist(folder, precision)) {
        modelsLogger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    modelsLogger().info("Downloading SenseVoice models from the model hub...");
    // The target is `root`, not `folder`: the hub has to create "sensevoice-small" itself for the
    // returned path to be right.
    ModelHub::download(Repo::senseVoiceSmall, root, std::string(SenseVoiceEncoderPrecisions::rawValue(precision)), {},
                       std::move(progressHandler));
    modelsLogger().info("Successfully downloaded SenseVoice models");
    return folder;
}

CtcVocabulary SenseVoiceModels::loadVocabulary(const fs::path& folder) {
    return ParaformerModels::loadVocabulary(folder);
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    using platform::ml::MLComputeUnits;
    // The preprocessor is kept on the CPU, while the encoder's compute units depend on its
    // precision: fp32 may use all of them, fp16 and int8 the CPU and the neural engine.
    const platform::ml::MLModelConfiguration cpuOnly{MLComputeUnits::cpuOnly, false};
    const platform::ml::MLModelConfiguration encoderConfiguration{
        precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine, false};
    SenseVoiceModels models;
    models.preprocessor = InferenceModel::loadNamed("SenseVoice", "SenseVoicePreprocessor", folder, cpuOnly);
    models.encoder = InferenceModel::loadNamed("SenseVoice", SenseVoiceEncoderPrecisions::encoderBaseName(precision), folder, encoderConfiguration);
    models.vocabulary = loadVocabulary(folder);
    modelsLogger().info(std::string("Loaded SenseVoice (encoder: ") + SenseVoiceEncoderPrecisions::rawValue(precision) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   ProgressHandler progressHandler) {
    // `force` is false, so a complete folder is reused without asking the hub.
    return load(download(precision, false, std::move(progressHandler)), precision);
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           ProgressHandler progressHandler) {
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, std::move(progressHandler)));
}

std::string SenseVoiceManager::transcribe(const fs::path& audioURL) {
    const AudioConverter converter;
    // The file is read and resampled before the lock is taken, so a slow file does not hold up
    // another transcription.
    const auto samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::string SenseVoiceManager::transcribe(std::span<const float> audio) {
    // Held across all three steps, so calls from several threads run one after another on the
    // shared models.
    std::lock_guard lock(mutex_);
    const auto features = runPreprocessor(audio);
    const auto [logits, valid] = runEncoder(features);
    return decode(logits, valid, models_.vocabulary);
}

MLMultiArray SenseVoiceManager::runPreprocessor(std::span<const float> audio) const {
    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(waveform.dataPointer());
    // Brings samples from the -1 to 1 range to 16-bit scale, still as floats: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) into[i] = audio[i] * SenseVoiceConfig::waveformScale;
    auto out = streaming::predict(*models_.preprocessor, {{"waveform", waveform}}, std::nullopt);
    auto features = streaming::output(*out, "features");
    if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    return *features;
}

std::pair<MLMultiArray, std::int64_t> SenseVoiceManager::runEncoder(const MLMultiArray& features) const {
    // Axis 1 of [1, frames, 560] is the frame count. A result with fewer than two axes counts as 0
    // frames and goes out in the smallest bucket.
    std::int64_t frames = features.shape().size() > 1 ? features.shape()[1] : 0;
    if (frames > SenseVoiceConfig::maxFrames) {
        managerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \xE2\x86\x92 " +
                                std::to_string(SenseVoiceConfig::maxFrames) + " frames");
        // Everything after the first 1800 frames is dropped; the clip is not split into parts.
        frames = SenseVoiceConfig::maxFrames;
    }
    const std::int64_t bucket = SenseVoiceConfig::pickBucket(frames);
    MLMultiArray speech({1, bucket, SenseVoiceConfig::featureDim}, MLMultiArrayDataType::float32);
    auto* into = static_cast<float*>(speech.dataPointer());
    // Bounded by the features' own size, so the copy cannot read past them. For 300 frames this is
    // 300 * 560 = 168000 values, placed at the start of a 512-frame input that holds 286720.
    const std::int64_t count = std::min(frames * SenseVoiceConfig::featureDim, features.count());
    // The raw copy is valid only for float32 values without gaps in memory. Other layouts and
    // types go through value(), which is slower but converts each element.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous())
        std::copy_n(static_cast<const float*>(features.dataPointer()), count, into);
    else
        for (std::int64_t i = 0; i < count; ++i) into[i] = static_cast<float>(features.value(i));
    // `speech_lengths` carries the real frame count, not the bucket, which is how the encoder can
    // tell speech from padding.
    auto out = streaming::predict(*models_.encoder,
                                  {{"speech", speech},
                                   {"speech_lengths", streaming::int32Array({1}, static_cast<std::int32_t>(frames))},
                                   {"language", streaming::int32Array({1}, language_)},
                                   {"textnorm", streaming::int32Array({1}, textNorm_)}},
                                  std::nullopt);
    auto logits = streaming::output(*out, "ctc_logits");
    if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    // The encoder's output has 4 positions more than its input, so 300 input frames give 304 valid
    // ones. Without the addition the last 4 would be lost.
    return {*logits, frames + SenseVoiceConfig::numQueryTokens};
}

std::string SenseVoiceManager::decode(const MLMultiArray& logits, std::int64_t validFrames,
                                      const CtcVocabulary& vocabulary) {
    const auto& shape = logits.shape();
    if (shape.size() < 3) return {};
    const std::int64_t classes = shape[2];
    // Keeps the loop inside the logits when the caller's count is larger than the frame axis.
    const std::int64_t frames = std::min(validFrames, shape[1]);
    std::vector<std::int64_t> ids;
    // No class has the id -1, so the first frame is never taken for a repeat.
    std::int64_t previous = -1;
    for (std::int64_t t = 0; t < frames; ++t) {
        std::int64_t best = 0;
        // Class 0 is the starting best and only a strictly higher score replaces it, so ties go to
        // the lower id. With no classes the frame counts as blank.
        double bestScore = classes > 0 ? logits.valueAt({0, t, 0}) : 0;
        for (std::int64_t v = 1; v < classes; ++v) {
            const double score = logits.valueAt({0, t, v});
            if (score > bestScore) bestScore = score, best = v;
        }
        // Repeats collapse unless a blank lies between them: best ids 0 5 5 0 5 7 give 5 5 7.
        if (best != SenseVoiceConfig::blankId && best != previous) ids.push_back(best);
        // Updated for blanks too; that is what lets the same token be emitted again after one.
        previous = best;
    }
    return removeTags(decodeCtcTokenIds(ids, vocabulary));
}

std::string SenseVoiceManager::removeTags(const std::string& text) {
    // Static, so the pattern is compiled once. "<|en|><|x|>hello" becomes "hello", while a "<|"
    // with no closing "|>" stays in the text.
    static const std::regex tag("<\\|[^|]*\\|>");
    return trimHorizontal(std::regex_replace(text, tag, ""));
}

}  // namespace brookvoice
