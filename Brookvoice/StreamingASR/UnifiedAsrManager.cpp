/*
 * Transcribes whole recordings, passed in directly or collected by appendAudio until finish.
 * transcribeLocked cuts the samples into overlapping windows, transcribeWindow decodes each on its
 * own, and the token lists are merged into one before being turned into text. Token times are
 * frames counted from the start of the recording, which is what lets windows be merged and sorted.
 * The public methods take the lock and the Locked ones expect it to be held; models must be loaded
 * first.
 */
#include "Brookvoice/StreamingASR/UnifiedAsrManager.h"

#include <algorithm>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Audio/AudioSampleSource.h"
#include "Brookvoice/Streaming/StreamingModelCalls.h"
#include "Brookvoice/Streaming/Tokenizer.h"
#include "Brookvoice/StreamingASR/UnifiedText.h"

namespace brookvoice {

namespace fs = std::filesystem;

// Start offsets of the windows, empty for no samples. With step 13, overlap 2 and window 15, n =
// 28 gives 0 and 13, while n = 29 adds 26.
std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t n) const {
    std::vector<std::int64_t> starts;
    if (n < 1) return starts;
    starts.push_back(0);
    const std::int64_t step = stepSamples();
    // A step of zero or less would never reach n, so the loop is skipped and the single start at 0
    // remains.
    if (step <= 0) return starts;
    for (std::int64_t k = 1;; ++k) {
        const std::int64_t s = k * step;
        if (s >= n) break;
        // A start whose remaining audio fits inside the overlap is left out, since the window
        // before it already reaches the end when window equals step plus overlap.
        if (s + overlapSamples() < n) starts.push_back(s);
    }
    return starts;
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                     const UnifiedConfig& config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration.value_or(UnifiedModelSet::defaultConfiguration())),
      layout_{config} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

// The typed empty optional picks the find-or-download overload, not the folder one.
void UnifiedAsrManager::loadModels() { loadModels(std::optional<fs::path>{}, std::nullopt); }

void UnifiedAsrManager::loadModels(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    models_.loadFolder(folder, UnifiedModelSet::offlineFlavour(encoderPrecision_, config_), config_, encoderPrecision_,
                       mlConfiguration_, logger_, 0);
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& root,
                                   const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                   ProgressHandler progressHandler) {
    std::lock_guard lock(mutex_);
    if (configuration) mlConfiguration_ = *configuration;
    models_.findOrDownload(root, UnifiedModelSet::offlineFlavour(encoderPrecision_, config_), config_,
                           encoderPrecision_, mlConfiguration_, logger_, std::move(progressHandler));
}

void UnifiedAsrManager::useModels(std::shared_ptr<InferenceModel> encoder, std::shared_ptr<InferenceModel> decoder,
                                  std::shared_ptr<InferenceModel> joint, std::shared_ptr<const Tokenizer> tokenizer) {
    std::lock_guard lock(mutex_);
    models_.encoder = std::move(encoder);
    models_.decoder = std::move(decoder);
    models_.jointDecision = std::move(joint);
    models_.tokenizer = std::move(tokenizer);
    // Uses the members, as the parameters were emptied by the moves above.
    models_.rnntDecoder = std::make_shared<UnifiedRnntDecoder>(models_.decoder, models_.jointDecision, config_);
    // Must stay equal to the buffer length in transcribeWindow.
    models_.unifiedMel = UnifiedMelExtractor::make(config_.melFeatures, config_.sampleRate * 15);
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

// Takes no lock here: the span overload it calls locks mutex_, and locking twice on one thread
// would hang. The buffer is converted apart from streamConverter_, which belongs to appended
// audio.
std::string UnifiedAsrManager::transcribe(const PCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

// The caller holds the lock. The tokenizer is checked even for empty input, which then yields no
// windows and an empty text.
std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto total = static_cast<std::int64_t>(samples.size());
    ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end())),
                             total, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto& vocabulary = models_.tokenizer->vocabulary();
    const Vocabulary merged(vocabulary.begin(), vocabulary.end());
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(merged);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(merged);
    std::vector<ChunkToken> tokens;
    for (const auto start : layout_.chunkStarts(total)) {
        const std::int64_t end = std::min(start + layout_.windowSamples(), total);
        auto window = transcribeWindow(samples, start, end);
        // Folds the windows from left to right. While no tokens have been found, as after a silent
        // opening, the next window's list is taken as it is and there is nothing to merge.
        tokens = tokens.empty() ? std::move(window) : processor.mergeChunks(tokens, window, spliceSafe, caseVariants);
    }
    // Stable, so tokens that share a frame keep the order in which they were decoded. Sorting
    // comes before the seam clean-up, which then sees the tokens in time order.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; });
    tokens = processor.collapseSeamWordDuplicates(tokens, merged);
    std::vector<std::int64_t> ids;
    for (const auto& t : tokens) ids.push_back(t.token);
    std::string text;
    static const std::string marker = "\xE2\x96\x81";
    // Ids for which the tokenizer has no piece add nothing to the text.
    for (auto id : ids)
        if (auto piece = models_.tokenizer->rawToken(id)) text += *piece;
    // Each three-byte marker shrinks to one space, so searching on from at + 1 resumes right
    // behind that space.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        text.replace(at, marker.size(), " ");
    return trimHorizontal(text);
}

// Decodes one range independently of the others and returns its tokens with recording-wide frames.
// The range must not exceed 15 seconds of samples, or the copy would run past the buffer.
std::vector<ChunkToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    if (!models_.unifiedMel || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    // The fixed-length buffer leaves zeros behind a short last range; the true length goes to the
    // extractor separately.
    std::vector<float> window(static_cast<std::size_t>(config_.sampleRate * 15), 0.0f);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    const auto [mel, melLength] = models_.unifiedMel->features(window, chunkEnd - chunkStart);
    auto out = streaming::predict(*models_.encoder, {{"mel", mel}, {"mel_length", melLength}}, std::nullopt);
    const auto encoded = streaming::output(*out, "encoder");
    const auto encodedLength = streaming::output(*out, "encoder_length");
    if (!encoded || !encodedLength) throw ASRError::processingFailed("Unified encoder failed to produce output");
    // Clears what the previous window left in the decoder, so the overlap is decoded afresh and
    // the merge can compare both readings.
    models_.rnntDecoder->reset();
    // Takes the smaller of the reported length and the third dimension; with fewer than three
    // dimensions nothing is decoded.
    const std::int64_t valid =
        std::min(static_cast<std::int64_t>(encodedLength->value(0)), encoded->shape().size() > 2 ? encoded->shape()[2] : 0);
    std::vector<ChunkToken> tokens;
    // The last argument is the window's first frame in the recording. With 1280-sample frames, a
    // chunkStart of 128000 gives 100; a start inside a frame is rounded down.
    for (const auto& e : models_.rnntDecoder->decode(*encoded, {0, valid}, chunkStart / config_.frameSamples))
        tokens.push_back({e.token, e.frame, e.prob, 0});
    return tokens;
}

// Collects audio without decoding; the work is done in finish.
void UnifiedAsrManager::appendAudio(const PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, streamConverter_, bufferedSamples_);
}

// If transcription throws, the buffered audio is still there for another attempt. On success it is
// cleared, so the next call covers just what was appended since, and the callback gets the full
// text once, even when it is empty.
std::string UnifiedAsrManager::finish() {
    std::lock_guard lock(mutex_);
    auto text = transcribeLocked(bufferedSamples_);
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) partialCallback_(text);
    return text;
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// The caller holds the lock. Loaded models, the callback and the configuration are kept.
void UnifiedAsrManager::resetLocked() {
    streamConverter_.reset();
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // An exception from the reset is swallowed so that the models are still released.
    try {
        resetLocked();
    } catch (const std::exception&) {
    }
    models_.drop();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Empty until a finish succeeds, then that text until the next finish or reset; transcribe does
// not change it.
std::string UnifiedAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

platform::ml::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// True says nothing about the encoder or decoder, which transcribeWindow needs as well.
bool UnifiedAsrManager::hasMelExtractor() const {
    std::lock_guard lock(mutex_);
    return models_.unifiedMel.has_value();
}

}  // namespace brookvoice
