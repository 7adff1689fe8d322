/*
 * Transcribes audio buffers, files and sample arrays. A short input is padded to one model window
 * and run through the preprocessor, an encoder if the model has a separate one, and the TDT
 * decoder; its tokens then become text, timings and a confidence. A longer input, or a file above
 * the streaming threshold, goes to ChunkProcessor and reports progress. Models, vocabulary and the
 * rescoring hook are shared state under mutex_; a window copies its references out first, so they
 * can be replaced while it runs. Models have to be loaded before transcription.
 */
#include "Brookvoice/ASR/AsrManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "Brookvoice/ASR/ChunkProcessor.h"
#include "Brookvoice/ASR/SequenceMatcher.h"
#include "Brookvoice/ASR/TdtDecoder.h"
#include "Brookvoice/Foundation/ASRConstants.h"
#include "Brookvoice/Foundation/MLArrayCache.h"
#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/media/AudioFile.h"

namespace brookvoice {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// One encoder frame of audio: 1280 samples at 16000 Hz last 0.08 seconds, the frame length that
// createTokenTimings() uses.
constexpr std::int64_t kSamplesPerFrame = 1280;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string replaceMarkers(const std::string& text) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    std::string out;
    out.reserve(text.size());
    // Compares bytes, which is enough in UTF-8: an encoded character cannot begin in the middle of
    // another one.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, marker.size(), marker) == 0) {
            out += ' ';
            i += marker.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string trim(const std::string& text, const char* characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::int64_t minimumSamples(std::int64_t sampleRate) {
    // The product is cut to a whole number: 16000 Hz gives 4800 samples, 22050 Hz gives 6615.
    return static_cast<std::int64_t>(static_cast<double>(sampleRate) * 0.3);
}

// Hands the sample array back to the shared cache on every way out.
struct ReturnToCache {
    MLMultiArray array;
    // Runs on exceptions and cancellation too. The array may be handed to another caller
    // afterwards, so nothing may use it once the guard is gone.
    ~ReturnToCache() {
        if (array) sharedMLArrayCache().returnArray(array);
    }
};

}  // namespace

std::shared_ptr<AsrManager> AsrManager::create(ASRConfig config, std::optional<AsrModels> models) {
    std::shared_ptr<AsrManager> manager(new AsrManager(std::move(config)));
    // Without models the manager still exists, but its transcription paths throw notInitialized
    // until loadModels() is called.
    if (models) manager->loadModelsQuietly(*models);
    return manager;
}

AsrManager::AsrManager(ASRConfig config)
    : logger("ASR"), config(std::move(config)), audioConverter_(AudioFormat::monoFloat(16000), false) {
    // Asks for the shapes used per window ahead of the first call: a full window of audio, a
    // one-element integer and a two-layer decoder state.
    sharedMLArrayCache().prewarm({{{1, maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    progressEmitter_.ensureSession();
}

AsrManager::~AsrManager() = default;

void AsrManager::loadModelsQuietly(const AsrModels& models) {
    // One lock covers the whole swap, so a reader cannot see the encoder of one model set with the
    // decoder of another.
    std::lock_guard lock(mutex_);
    asrModels_ = std::make_shared<const AsrModels>(models);
    preprocessorModel_ = models.preprocessor;
    encoderModel_ = models.encoder;
    decoderModel_ = models.decoder;
    jointModel_ = models.joint;
    // Held apart from asrModels_, and cleanup() does not reset it, so tokens can still be turned
    // into text after the models are released.
    vocabulary_ = std::make_shared<const Vocabulary>(models.vocabulary);
}

void AsrManager::loadModels(const AsrModels& models) {
    logger.info("Loading AsrManager with provided models");
    loadModelsQuietly(models);
    logger.info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    if (!decoderModel_ || !jointModel_) return false;
    // A tdtCtc110m model needs no separate encoder, because the preprocessor's output already
    // serves as the encoder output in executeMLInferenceWithTimings(). The other versions need
    // both.
    if (asrModels_ && asrModels_->version != AsrModelVersion::tdtCtc110m)
        return preprocessorModel_ != nullptr && encoderModel_ != nullptr;
    return preprocessorModel_ != nullptr;
}

std::int64_t AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    // Two layers are assumed while no models are loaded.
    return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_) return std::nullopt;
    return *asrModels_;
}

Vocabulary AsrManager::vocabulary() const { return *sharedVocabulary(); }

// Handing out the pointer lets callers look tokens up without holding the lock or copying the map;
// their vocabulary stays alive even if loadModels() installs another.
std::shared_ptr<const Vocabulary> AsrManager::sharedVocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}

void AsrManager::setResultRescoring(std::shared_ptr<const ResultRescoring> rescoring) {
    std::lock_guard lock(mutex_);
    resultRescoring_ = std::move(rescoring);
}

std::shared_ptr<const ResultRescoring> AsrManager::resultRescoring() const {
    std::lock_guard lock(mutex_);
    return resultRescoring_;
}

ASRResult AsrManager::rescored(ASRResult result, const AudioSampleSource& audio, std::stop_token stop) const {
    // The hook is copied out and then run without the lock, so a slow rescoring does not block
    // other calls and can be replaced meanwhile. With no hook the result passes through unchanged.
    const auto rescoring = resultRescoring();
    if (!rescoring) return result;
    return rescoring->rescore(result, audio, stop);
}

ProgressStream AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

// Empties the shared array cache, which other managers use too; models, vocabulary and the
// rescoring hook stay.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    {
        // The lock ends before the cache is cleared. A window already running holds its own
        // references to the models, so it can finish.
        std::lock_guard lock(mutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    sharedMLArrayCache().clear();
    logger.info("AsrManager resources cleaned up");
}

std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    auto models = asrModels();
    // Without loaded models there is nothing to share, so callers must be ready for null. The
    // clone does not receive the rescoring hook; rescoring is applied by this manager to the
    // joined result.
    if (!models) return nullptr;
    return create(config, std::move(models));
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& tokenIds) const {
    if (tokenIds.empty()) return {};
    std::string joined;
    const auto vocab = sharedVocabulary();
    for (auto id : tokenIds) {
        const auto it = vocab->find(id);
        // An id that the vocabulary lacks adds nothing to the text, while createTokenTimings()
        // still lists it under a made-up name.
        if (it != vocab->end()) joined += it->second;
    }
    // Markers become spaces before the trim, so the one that opens the first word goes too: with
    // the marker shown as _, "_he", "llo", "_you" give " hello you" and then "hello you".
    return trim(replaceMarkers(joined), " \t");
}

// The leading space is kept on purpose of word grouping: buildWordTimings() takes it as the start
// of a word.
std::string AsrManager::normalizedTimingToken(const std::string& token) { return replaceMarkers(token); }

MLMultiArray AsrManager::createScalarArray(std::int64_t value, const MLMultiArray::Shape& shape,
                                           MLMultiArrayDataType dataType) {
    MLMultiArray array(shape, dataType);
    // Only the first element is set, and an array with no elements is left alone.
    if (array.count() > 0) array.setValue(0, static_cast<double>(value));
    return array;
}

MLMultiArray AsrManager::extractFeatureValue(const platform::ml::MLFeatureProvider& provider, const std::string& key,
                                             const std::string& errorMessage) {
    auto value = provider.featureValue(key);
    // A missing key and a value that is not an array end in the same error.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
    return value->multiArrayValue();
}

std::map<std::string, MLMultiArray> AsrManager::extractFeatureValues(
    const platform::ml::MLFeatureProvider& provider, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::map<std::string, MLMultiArray> values;
    // The second string of a pair completes the error text: "encoder output" gives "Invalid
    // encoder output".
    for (const auto& [key, suffix] : keys) values[key] = extractFeatureValue(provider, key, "Invalid " + suffix);
    return values;
}

// MARK: - Window inference

std::shared_ptr<platform::ml::MLFeatureProvider> AsrManager::preparePreprocessorInput(
    const std::vector<float>& samples, std::optional<std::int64_t> actualLength) {
    const auto n = static_cast<std::int64_t>(samples.size());
    // Comes from the shared cache and may hold old samples; its length is exactly n, so the copy
    // below overwrites all of it. The caller has to return it, which
    // executeMLInferenceWithTimings() does through its guard.
    MLMultiArray audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
    if (n > 0) std::memcpy(audio.dataPointer(), samples.data(), samples.size() * sizeof(float));
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    // Tells the model how many leading samples count, since the window itself is padded: 20000
    // samples aligned to 20480 give 20480 here, whatever the array's size. Without a given length
    // the whole array counts.
    static_cast<std::int32_t*>(length.dataPointer())[0] = static_cast<std::int32_t>(actualLength.value_or(n));
    return std::make_shared<platform::ml::MLDictionaryFeatureProvider>(
        std::map<std::string, MLMultiArray>{{"audio_signal", audio}, {"audio_length", length}});
}

std::shared_ptr<platform::ml::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const InferenceModel& encoder, const std::shared_ptr<platform::ml::MLFeatureProvider>& preprocessorOutput,
    const std::shared_ptr<platform::ml::MLFeatureProvider>& originalInput) const {
    const auto names = encoder.inputNames();
    const auto available = preprocessorOutput->featureNames();
    // If the preprocessor supplies every input the encoder names, its output is passed on as it is
    // and no new provider is built.
    if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return available.count(n) > 0; }))
        return preprocessorOutput;
    std::map<std::string, platform::ml::MLFeatureValue> features;
    for (const auto& name : names) {
        // The preprocessor's value wins over an original input of the same name; the original
        // fills what is left, such as audio_length for an encoder that asks for it.
        if (auto value = preprocessorOutput->featureValue(name)) {
            features.emplace(name, *value);
        } else if (auto fallback = originalInput->featureValue(name)) {
            features.emplace(name, *fallback);
        } else {
            auto join = [](const std::set<std::string>& set) {
                std::string text;
                for (const auto& item : set) text += (text.empty() ? "" : ", ") + item;
                return text;
            };
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             join(available) + ", fallback inputs: " +
                                             join(originalInput->featureNames()));
        }
    }
    return std::make_shared<platform::ml::MLDictionaryFeatureProvider>(std::move(features));
}

WindowInferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& samples, std::optional<std::int64_t> originalLength,
    std::optional<std::int64_t> actualAudioFrames, TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
    bool isLastChunk, std::int64_t globalFrameOffset, std::optional<Language> language,
    std::optional<std::int64_t> emitTokensAfterGlobalFrame, std::optional<std::int64_t> initialTimeIndexOverride,
    std::stop_token stop) {
    const auto input = preparePreprocessorInput(samples, originalLength);
    // Placed before the first step that can throw, so a failed or cancelled window also gives its
    // audio array back.
    ReturnToCache guard{input->featureValue("audio_signal")->multiArrayValue()};

    AsrModels::Model preprocessor, encoder, decoder, joint;
    std::shared_ptr<const AsrModels> models;
    {
        // One consistent set of references is taken under the lock and used to the end; inference
        // itself runs unlocked, so windows are not held up by each other here.
        std::lock_guard lock(mutex_);
        preprocessor = preprocessorModel_;
        encoder = encoderModel_;
        decoder = decoderModel_;
        joint = jointModel_;
        models = asrModels_;
    }
    // Checked again although callers test isAvailable(): that call gives up the lock, so cleanup()
    // may have emptied the models since.
    if (!preprocessor) throw ASRError::notInitialized();
    platform::throwIfCancelled(stop);
    const platform::ml::MLPredictionOptions options;
    std::shared_ptr<platform::ml::MLFeatureProvider> encoderOutput = preprocessor->prediction(*input, options);
    // Without a separate encoder, encoderOutput keeps the preprocessor's result, which must then
    // carry the "encoder" and "encoder_length" features itself.
    if (encoder) {
        const auto encoderInput = prepareEncoderInput(*encoder, encoderOutput, input);
        platform::throwIfCancelled(stop);
        encoderOutput = encoder->prediction(*encoderInput, options);
    }
    const auto frames = encoderOutput->featureValue("encoder");
    if (!frames || !frames->multiArrayValue()) throw ASRError::processingFailed("Invalid encoder output");
    const auto lengthValue = encoderOutput->featureValue("encoder_length");
    // The count is tested before element 0 is read below.
    if (!lengthValue || !lengthValue->multiArrayValue() || lengthValue->multiArrayValue().count() < 1)
        throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<std::int64_t>(lengthValue->multiArrayValue().value(0));

    // Rounds up so that a partly filled last frame counts: 20000 samples / 1280 = 15.625, hence 16
    // frames. The stated original length comes first, because samples.size() includes the padding.
    const std::int64_t audioFrames =
        actualAudioFrames.value_or(static_cast<std::int64_t>(std::ceil(
            static_cast<double>(originalLength.value_or(static_cast<std::int64_t>(samples.size()))) / 1280.0)));

    if (!models || !decoder || !joint) throw ASRError::notInitialized();
    const AsrModelVersion version = models->version;
    TdtConfig tdt = config.tdtConfig;
    std::int64_t hidden = config.encoderHiddenSize;
    // The loaded version decides the blank id and encoder width, whatever the configuration says,
    // so one configuration works with different models. The changes go into a copy and leave
    // config untouched.
    if (tdt.blankId != blankId(version)) tdt.blankId = blankId(version);
    if (hidden != encoderHiddenSize(version)) hidden = encoderHiddenSize(version);
    const ASRConfig decodingConfig = config.with(tdt, hidden);

    TdtDecodeRequest request;
    request.encoderOutput = frames->multiArrayValue();
    request.encoderSequenceLength = encoderSequenceLength;
    request.actualAudioFrames = audioFrames;
    request.contextFrameAdjustment = contextFrameAdjustment;
    request.isLastChunk = isLastChunk;
    request.globalFrameOffset = globalFrameOffset;

    WindowInferenceResult result;
    result.encoderSequenceLength = encoderSequenceLength;
    switch (version) {
        // Only v3 passes on the language, the vocabulary and the two frame limits; in the other
        // cases those request fields keep their defaults.
        case AsrModelVersion::v3: {
            request.language = language;
            // A plain pointer into the local models reference, which keeps the vocabulary alive
            // until decoding is over.
            request.vocabulary = &models->vocabulary;
            request.emitTokensAfterGlobalFrame = emitTokensAfterGlobalFrame;
            request.initialTimeIndexOverride = initialTimeIndexOverride;
            result.hypothesis = TdtDecoderV3(decodingConfig).decodeWithTimings(request, *decoder, *joint, decoderState, stop);
            break;
        }
        case AsrModelVersion::tdtJa: {
            if (language)
                logger.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                             "Latin/Cyrillic only; Japanese output is always kept.");
            result.hypothesis = TdtDecoderV3(decodingConfig).decodeWithTimings(request, *decoder, *joint, decoderState, stop);
            break;
        }
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: {
            if (language)
                logger.debug(std::string("Ignoring `language` hint: script filtering requires the v3 joint decoder; "
                                         "loaded model is ") +
                             std::string(caseName(version)) + ".");
            // The adapter contributes just its configuration; decoding itself is done by
            // TdtDecoderV3, as in the other cases.
            const TdtDecoderV2 adapter(decodingConfig);
            result.hypothesis = TdtDecoderV3(adapter.config).decodeWithTimings(request, *decoder, *joint, decoderState, stop);
            break;
        }
    }
    return result;
}

AsrManager::AlignedAudio AsrManager::frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment) {
    const auto n = static_cast<std::int64_t>(samples.size());
    if (allowAlignment) {
        // Rounds up to whole frames: for 20000 samples (20000 + 1279) / 1280 = 16, so 20480. A
        // length that is already whole, or that would pass the window size, is left alone and the
        // samples come back with their own count.
        const std::int64_t aligned = ((n + kSamplesPerFrame - 1) / kSamplesPerFrame) * kSamplesPerFrame;
        if (aligned > n && aligned <= maxModelSamples) {
            AlignedAudio out{samples, aligned};
            out.samples.resize(static_cast<std::size_t>(aligned), 0.0f);
            return out;
        }
    }
    return {samples, n};
}

float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const {
    // Comes first, so an empty text gets the lowest score even if tokens with high confidences
    // were decoded.
    if (isEmpty) return 0.1f;
    // Requiring a non-empty list of exactly tokenCount values also keeps the division below away
    // from zero.
    if (!tokenConfidences.empty() && static_cast<std::int64_t>(tokenConfidences.size()) == tokenCount) {
        float sum = 0;
        for (float c : tokenConfidences) sum += c;
        float mean = sum / static_cast<float>(tokenCount);
        // The mean is held between 0.1 and 1: 0.9 and 0.8 give 0.85, while 0.02 alone gives 0.1.
        mean = std::min(mean, 1.0f);
        return std::max(mean, 0.1f);
    }
    logger.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
}

// Reads the delay from the environment on each call. Unset, empty, a bare sign or a character
// other than a digit gives 1; "+3" reads as 3 and "-2" as -2, as long as they lie within
// maxEmissionDelayFrames.
std::int64_t AsrManager::emissionDelayFrames() {
    const auto text = platform::Environment::get("TDT_EMISSION_DELAY_FRAMES");
    if (!text || text->empty()) return 1;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 1;
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        // Checked for each digit, also after the value has saturated, so a long number with a
        // stray letter at its end still counts as invalid.
        if (c < '0' || c > '9') return 1;
        // Saturate instead of overflowing: the value is bounded below anyway.
        if (magnitude < static_cast<std::uint64_t>(maxEmissionDelayFrames) + 1)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const auto bounded = static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, maxEmissionDelayFrames));
    return negative ? -bounded : bounded;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
    // Lists that do not match in length give no timings at all instead of pairing tokens with the
    // wrong times.
    if (tokenIds.empty() || timestamps.size() != tokenIds.size() || confidences.size() != tokenIds.size()) return {};
    const bool hasDurations = !tokenDurations.empty();
    // Durations are optional, but a shorter list cuts the output: 5 tokens with 4 durations give 4
    // timings.
    const std::size_t count = hasDurations ? std::min(tokenIds.size(), tokenDurations.size()) : tokenIds.size();
    struct Entry {
        std::int64_t id, timestamp;
        float confidence;
        std::int64_t duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        entries.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    // Stable, so tokens that share a timestamp stay in decoding order. Sorting whole entries keeps
    // each confidence and duration with its token, and the end times below rely on the next entry
    // not being earlier.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.timestamp < b.timestamp; });

    // Timestamps are encoder frames and the delay is bounded, so the
    // subtraction stays far inside the integer range; it is done in double
    // precision all the same, so that no input can make it wrap.
    const double delay = static_cast<double>(emissionDelayFrames());
    constexpr double frame = 0.08;
    // Keeps the vocabulary alive for the reference below, even if loadModels() swaps it during the
    // loop.
    const auto vocabPointer = sharedVocabulary();
    const Vocabulary& vocab = *vocabPointer;
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Shifts the token earlier by the delay but not before zero: timestamp 10 with delay 1
        // starts at 9 * 0.08 = 0.72 seconds, and timestamp 0 stays at 0. A negative delay shifts
        // it later.
        const double start = std::max(0.0, static_cast<double>(entry.timestamp) - delay) * frame;
        double end;
        // A duration of one frame or more fixes the end by itself: 3 frames from 0.72 end at 0.96.
        if (hasDurations && entry.duration >= 1) {
            end = start + std::max(static_cast<double>(entry.duration) * frame, frame);
        } else if (i + 1 == entries.size()) {
            end = start + frame;
        } else {
            // Without a duration the token lasts until the next one starts, and at least one
            // frame: from 0.72 with the next timestamp at 14 and delay 1 it ends at 13 * 0.08 =
            // 1.04.
            end = std::max(std::max(0.0, static_cast<double>(entries[i + 1].timestamp) - delay) * frame, start + frame);
        }
        if (end < start + 0.001) end = start + 0.001;
        const auto it = vocab.find(entry.id);
        // An unknown id keeps its place in the list under a name such as "token_42".
        const std::string text = it != vocab.end() ? it->second : "token_" + std::to_string(entry.id);
        timings.push_back({normalizedTimingToken(text), entry.id, start, end, entry.confidence});
    }
    return timings;
}

// Removes from the start of current what the end of previous already holds, and reports how many
// tokens went so that the caller can cut parallel lists equally. Three steps are tried: one
// repeated punctuation token, an exact overlap of suffix and prefix, then a match near the
// boundary.
AsrManager::Deduplicated AsrManager::removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                                  const std::vector<std::int64_t>& current,
                                                                  std::int64_t maxOverlap) const {
    std::vector<std::int64_t> working = current;
    std::int64_t removed = 0;
    if (!previous.empty() && !working.empty() && previous.back() == working.front()) {
        const auto token = working.front();
        // A single repeated token is dropped here only if it is punctuation, since an ordinary
        // word piece may really occur twice in a row.
        if (std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(), token) !=
            ASRConstants::punctuationTokens.end()) {
            working.erase(working.begin());
            removed = 1;
        }
    }
    auto equal = [](std::int64_t a, std::int64_t b) { return a == b; };
    // Works on what the punctuation step left, so its count is added. Previous ending in 5, 6, 7
    // and current 6, 7, 8 overlap by 2: 8 is left and 2 are reported.
    if (auto match = SequenceMatcher::findSuffixPrefixMatch(previous, working, maxOverlap, equal)) {
        logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
        return {std::vector<std::int64_t>(working.begin() + match->length, working.end()), removed + match->length};
    }
    const std::int64_t searchLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), 15);
    const std::int64_t boundary = config.tdtConfig.boundarySearchFrames;
    if (auto match = SequenceMatcher::findBoundedSubstringMatch(previous, working, searchLength, boundary, equal)) {
        logger.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                     " at currStart=" + std::to_string(match->rightStartIndex) +
                     " (boundarySearch=" + std::to_string(boundary) + ")");
        // Tokens in front of the match go as well, not just the match: a match of length 3 at
        // index 1 drops 4 tokens.
        const std::int64_t drop = match->rightStartIndex + match->length;
        return {std::vector<std::int64_t>(working.begin() + drop, working.end()), removed + drop};
    }
    return {working, removed};
}

// MARK: - Entry points

ASRResult AsrManager::transcribe(const PCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // Once resampled, the buffer takes the same path as a plain sample array, with its length
    // checks and progress reports.
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language, stop);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // With streaming switched off the file is read into memory whatever its length.
    if (config.streamingEnabled) {
        const auto file = platform::AudioFile::open(url);
        const double rate = file->sampleRate();
        // A format without a usable rate gives no length estimate; refuse it
        // instead of dividing by zero.
        if (!(rate > 0) || !std::isfinite(rate))
            throw ASRError::fileAccessFailed(url.string(), "The audio file reports no valid sample rate.");
        // Estimates the length after resampling without decoding the file: 2400000 frames at 48000
        // Hz become 800000 at 16000 Hz, above a threshold of 480000. An estimate equal to the
        // threshold still takes the in-memory path.
        const double estimate =
            std::ceil(static_cast<double>(config.sampleRate) / rate * static_cast<double>(file->frames()));
        if (static_cast<double>(config.streamingThreshold) < estimate)
            return transcribeDiskBacked(url, decoderState, language, stop);
    }
    return transcribe(audioConverter_.resampleAudioFile(url), decoderState, language, stop);
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // An input that fits one window reports no progress and leaves the session alone.
    const bool reports = static_cast<std::int64_t>(samples.size()) > maxModelSamples;
    if (reports) progressEmitter_.ensureSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language, stop);
        if (reports) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        // The session is told of the failure, so listeners learn of it too, and the same exception
        // then goes on to the caller.
        if (reports) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::chunkHandOver(std::shared_ptr<const AudioSampleSource> source, std::int64_t total,
                                    std::chrono::steady_clock::time_point startTime, std::optional<Language> language,
                                    std::stop_token stop) {
    const ChunkProcessor processor(std::move(source), total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    // A weak reference keeps the callback from holding the manager alive. Reports are dropped once
    // the manager is gone or its session is no longer active.
    std::weak_ptr<AsrManager> weak = weak_from_this();
    auto progress = [weak](double value) {
        auto self = weak.lock();
        if (!self || !self->progressEmitter_.isActive()) return;
        self->progressEmitter_.report(std::min(std::max(value, 0.0), 1.0));
    };
    // shared_from_this() needs a manager owned by a shared_ptr, as create() returns it; otherwise
    // it throws std::bad_weak_ptr.
    return processor.process(shared_from_this(), startTime, progress, language, stop);
}

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto n = static_cast<std::int64_t>(samples.size());
    // The length is tested before any inference; exactly the minimum, 4800 samples at 16000 Hz, is
    // accepted.
    if (n < minimumSamples(config.sampleRate)) throw ASRError::invalidAudioData();
    const auto startTime = std::chrono::steady_clock::now();

    if (n > maxModelSamples) {
        // The source is used twice, first for the chunks and then for rescoring, hence the shared
        // pointer. The caller's decoderState is not passed on to this path.
        auto source = std::make_shared<ArrayAudioSampleSource>(samples);
        return rescored(chunkHandOver(source, n, startTime, language, stop), *source, stop);
    }

    AlignedAudio aligned = frameAlignedAudio(samples, true);
    // Padding follows the alignment on purpose: frameAlignedLength was fixed before it, so the
    // model gets a full window yet is told the shorter length.
    aligned.samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    // The single window is also the last one and starts at global frame 0, so timestamps need no
    // offset.
    const auto window = executeMLInferenceWithTimings(aligned.samples, aligned.frameAlignedLength, std::nullopt,
                                                      decoderState, 0, true, 0, language, std::nullopt, std::nullopt,
                                                      stop);
    const auto& hypothesis = window.hypothesis;
    ASRResult result;
    // Taken right after inference, so text, timings and rescoring are not part of the time.
    result.processingTime = secondsSince(startTime);
    result.text = convertTokensToText(hypothesis.ySequence);
    // Uses the original count, not the padded one: 20000 samples at 16000 Hz are 1.25 seconds.
    result.duration = static_cast<double>(n) / static_cast<double>(config.sampleRate);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    // Text made up of whitespace counts as empty here and gets the lowest confidence.
    result.confidence = calculateConfidence(static_cast<std::int64_t>(hypothesis.ySequence.size()),
                                            trim(result.text, " \t\n\r\v\f").empty(), hypothesis.tokenConfidences);
    // Spares building a sample source when no hook is set. rescored() fetches the hook again, so
    // one removed in between does no harm.
    if (!resultRescoring()) return result;
    return rescored(std::move(result), ArrayAudioSampleSource(samples), stop);
}

// Reads the samples through a disk-backed source instead of loading them all. The decoder state is
// unnamed because chunked processing does not use the caller's.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState&,
                                           std::optional<Language> language, std::stop_token stop) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto startTime = std::chrono::steady_clock::now();
    const AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(url, config.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    const std::int64_t count = source->sampleCount();
    // The caller's choice rested on an estimate, so the real sample count is tested here. This
    // throw lies outside the try block and has to clean up the source itself.
    if (count < minimumSamples(config.sampleRate)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    // Decided by the window size, not the streaming threshold: with a low threshold a short file
    // can come this way and then reports nothing.
    const bool reports = count > maxModelSamples;
    if (reports) progressEmitter_.ensureSession();
    try {
        // Rescoring still reads from the source, so its cleanup has to wait until this line is
        // done.
        ASRResult result = rescored(chunkHandOver(source, count, startTime, language, stop), *source, stop);
        source->cleanup();
        if (reports) progressEmitter_.finishSession();
        return result;
    } catch (...) {
        // Releases the source on failure and cancellation as well, then ends the session and
        // passes the exception on.
        source->cleanup();
        if (reports) progressEmitter_.failSession(std::current_exception());
        throw;
    }
}

}  // namespace brookvoice
