/*
 * Recognises streamed audio in overlapping windows on a background thread and gathers the results
 * into transcripts. Callers push audio into a queue with its own mutex; the thread resamples it,
 * appends it to one sample buffer and cuts windows from there. Transcripts, tokens and counters
 * change under mutex_, which is released around the model and rescoring calls. Window positions
 * are absolute sample numbers, so trimming the front of the buffer does not shift them. Streaming
 * needs a recogniser from loadModels first, and finish or cancel ends the input for good.
 */
#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"

#include <algorithm>
#include <chrono>

#include "Brookvoice/Foundation/NumberText.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/Vocabulary/VocabularyBoosting.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/dispatch/ErrorText.h"
#include "platform/dispatch/Tasks.h"

namespace brookvoice {

using number_text::shortest;

namespace {

// The type behind an exception_ptr can only be tested by rethrowing it. The pointer must not be
// null; both callers pass one taken inside a catch block.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The batch recogniser's own model call.
WindowInferenceResult runBatchInference(AsrManager& recogniser, const std::vector<float>& samples,
                                        std::int64_t originalLength, TdtDecoderState& decoderState, bool isLastChunk,
                                        std::stop_token stop) {
    return recogniser.executeMLInferenceWithTimings(samples, originalLength, std::nullopt, decoderState, 0,
                                                    isLastChunk, 0, std::nullopt, std::nullopt, std::nullopt, stop);
}

}  // namespace

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::create(SlidingWindowAsrConfig config,
                                                                         std::shared_ptr<WindowInference> inference) {
    // The constructor is private, which rules out make_shared. A shared_ptr has to own the object
    // because transcriptionUpdates calls weak_from_this.
    return std::shared_ptr<SlidingWindowAsrManager>(new SlidingWindowAsrManager(std::move(config), std::move(inference)));
}

// The sample counts are worked out from config_, not from the parameter, which has already been
// moved from. This relies on config_ being declared before them in the class, since members are
// initialised in declaration order.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 std::shared_ptr<WindowInference> inference)
    : audioConverter_(AudioFormat::monoFloat(SlidingWindowAsrConfig::sampleRate), false),
      config_(std::move(config)),
      chunkSamples_(SlidingWindowAsrConfig::samples(config_.chunkSeconds)),
      leftSamples_(SlidingWindowAsrConfig::samples(config_.leftContextSeconds)),
      rightSamples_(SlidingWindowAsrConfig::samples(config_.rightContextSeconds)),
      inference_(std::move(inference)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortest(config_.chunkSeconds) +
                 "s left=" + shortest(config_.leftContextSeconds) + "s right=" + shortest(config_.rightContextSeconds) +
                 "s");
}

// Ending the input and requesting a stop both let a waiting recognition thread leave its wait, so
// the join can end. A thread cannot join itself, so when the last owner lets go on the recognition
// thread, that thread is detached instead. If streaming never started, taskStop_ has no state and
// the request does nothing.
SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    endInput();
    std::lock_guard join(taskMutex_);
    taskStop_.request_stop();
    if (!recognizerTask_.joinable()) return;
    if (recognizerTask_.get_id() == std::this_thread::get_id())
        recognizerTask_.detach();
    else
        recognizerTask_.join();
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

// MARK: - Models and boosting

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path>& to,
                                         ProgressHandler progressHandler) {
    logger_.info("Loading ASR models...");
    // Version and precision have to match in both calls, because load reads the folder that this
    // download returns.
    const auto folder = AsrModels::download(to, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                            progressHandler);
    const auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                        std::nullopt, progressHandler);
    loadModels(models);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    auto recogniser = AsrManager::create(config_.asrConfig());
    {
        std::lock_guard lock(mutex_);
        asrManager_ = recogniser;
    }
    recogniser->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                                          std::optional<VocabularyRescorer::Config> config) {
    // Built before the lock is taken, so a throw leaves boosting_ as it was and a slow set-up
    // holds nobody up. A window already being rescored keeps its own pointer to the earlier
    // object.
    auto boosting = VocabularyBoosting::make(std::move(vocabulary), std::move(ctcModels), std::move(config),
                                             std::nullopt, logger_.category());
    std::lock_guard lock(mutex_);
    boosting_ = std::move(boosting);
}

// MARK: - Streaming

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Checked first, so a bad configuration throws before any state has changed.
    config_.validate();
    std::lock_guard join(taskMutex_);
    std::lock_guard lock(mutex_);
    if (!asrManager_) throw ASRError::notInitialized();
    // The input queue has one reader and is never re-opened.
    if (started_) throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
    // From here to the end both mutexes are held, so cancel cannot slip in between the spawn and
    // the storing of its stop source.
    logger_.info("Starting sliding-window ASR engine for source: " + audioSourceName(source) + "...");
    audioSource_ = source;
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    accumulatedTokens_.clear();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    // Set for good: reset does not clear it, so a second startStreaming throws, naming the source
    // given to the first.
    started_ = true;
    // Counted while it runs: ending on itself, the manager has to let it go.
    recognizerTask_ = platform::spawn(
        [this, running = platform::DetachedWork::Token()](std::stop_token stop) { runRecognition(stop); });
    // A copy that shares the thread's stop state. It lets cancel stop recognition under mutex_
    // alone; going through recognizerTask_ would need taskMutex_, which finish holds for as long
    // as it joins.
    taskStop_ = recognizerTask_.get_stop_source();
    logger_.info("Sliding-window ASR engine started successfully");
}

// Does not look at whether recognition has started: buffers pushed earlier wait in the queue and
// are read in order once the thread runs. The queue has no upper limit.
void SlidingWindowAsrManager::streamAudio(PCMBuffer buffer) {
    {
        std::lock_guard lock(inputMutex_);
        if (inputEnded_) return;
        input_.push_back(std::move(buffer));
    }
    inputWake_.notify_all();
}

// May be called repeatedly. Buffers already queued stay there, and the reader drains them before
// it treats the input as finished.
void SlidingWindowAsrManager::endInput() {
    {
        std::lock_guard lock(inputMutex_);
        inputEnded_ = true;
    }
    inputWake_.notify_all();
}

SlidingWindowUpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    auto channel = std::make_shared<SlidingWindowUpdateStream::Channel>();
    std::shared_ptr<SlidingWindowUpdateStream::Channel> previous;
    {
        // Swapping the channel and testing cancelled_ under one lock leaves no gap for cancel:
        // either it has already run and the new channel ends here, or it runs later and finds this
        // channel in updateChannel_.
        std::lock_guard lock(mutex_);
        previous = std::exchange(updateChannel_, channel);
        // After a cancel nothing more is delivered: the stream ends at once.
        if (cancelled_) channel->finish();
    }
    // The earlier reader would otherwise wait for ever.
    if (previous) previous->finish();
    // Weak pointers, so that an open stream does not keep the recogniser alive and the callback
    // does not keep its own channel alive.
    std::weak_ptr<SlidingWindowAsrManager> weak = weak_from_this();
    std::weak_ptr<SlidingWindowUpdateStream::Channel> weakChannel = channel;
    return SlidingWindowUpdateStream(channel, [weak, weakChannel] {
        auto self = weak.lock();
        auto ended = weakChannel.lock();
        if (self && ended) self->forgetUpdateChannel(ended);
    });
}

void SlidingWindowAsrManager::forgetUpdateChannel(const std::shared_ptr<SlidingWindowUpdateStream::Channel>& channel) {
    std::lock_guard lock(mutex_);
    // Only the stream that ended is forgotten, never a newer one.
    if (updateChannel_ == channel) updateChannel_.reset();
}

// MARK: - The recognition thread

void SlidingWindowAsrManager::runRecognition(std::stop_token stop) {
    // An exception leaving the thread function would terminate the program, so errors are stored
    // in taskError_ for finish to rethrow.
    try {
        logger_.info("Recognition task started, waiting for audio...");
        while (true) {
            PCMBuffer buffer;
            {
                std::unique_lock lock(inputMutex_);
                // Wakes for a buffer, for the end of the input or for a stop. The order of the
                // tests below matters: a stop wins over queued audio, while an ended input counts
                // only once the queue is empty, so buffers pushed before finish are still
                // recognised.
                inputWake_.wait(lock, stop, [&] { return !input_.empty() || inputEnded_; });
                if (stop.stop_requested()) return;
                if (input_.empty()) break;
                buffer = std::move(input_.front());
                input_.pop_front();
            }
            std::vector<float> samples;
            try {
                samples = audioConverter_.resampleBuffer(buffer);
            } catch (...) {
                const auto error = std::current_exception();
                if (stop.stop_requested() || isCancellation(error)) return;
                // A buffer that cannot be converted costs only itself: recovery merely logs this
                // kind, and the loop goes on to the next one. It adds no samples, so stream
                // positions do not move on for it.
                const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(error);
                logger_.error("Audio buffer processing error: " + wrapped.errorDescription());
                Lock lock(mutex_);
                attemptErrorRecovery(std::make_exception_ptr(wrapped));
                continue;
            }
            // Taken afresh for each buffer and passed down, because processWindow has to release
            // it while the model runs.
            Lock lock(mutex_);
            appendSamplesAndProcess(lock, samples, stop);
            if (stop.stop_requested()) return;
        }
        // Reached only when the input has ended and the queue is drained; what is left in the
        // sample buffer is too short for a full window.
        Lock lock(mutex_);
        flushRemaining(lock, stop);
        if (stop.stop_requested()) return;
        lock.unlock();
        logger_.info("Recognition task completed");
    } catch (const platform::CancelledError&) {
        // Cancellation ends the task quietly.
    } catch (...) {
        std::lock_guard lock(mutex_);
        taskError_ = std::current_exception();
    }
}

// Drops samples that no later window can reach, keeping the left context of the next one. With a
// left context of 32000 samples and the next chunk at 160000, a buffer starting at 0 loses 128000
// entries and then starts at 128000. The start index moves by the same amount, so bufferEnd stays
// put.
void SlidingWindowAsrManager::trimBuffer() {
    const std::int64_t drop = std::max<std::int64_t>(0, nextWindowCenterStart_ - leftSamples_) - bufferStartIndex_;
    if (drop >= 1 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

namespace {

// The buffer entries for absolute samples [start, end), clamped to what the
// buffer holds.
std::vector<float> slice(const std::vector<float>& buffer, std::int64_t bufferStart, std::int64_t start,
                         std::int64_t end) {
    // For a buffer of 100 entries starting at sample 50, the range 40 to 120 gives entries 0 to
    // 70. Using from as the lower bound for to makes a reversed range come out empty.
    const auto size = static_cast<std::int64_t>(buffer.size());
    const auto from = std::clamp<std::int64_t>(start - bufferStart, 0, size);
    const auto to = std::clamp<std::int64_t>(end - bufferStart, from, size);
    return std::vector<float>(buffer.begin() + from, buffer.begin() + to);
}

}  // namespace

// Runs every window whose right context has fully arrived; one large buffer may complete several.
// With a chunk of 160000 samples and 32000 on either side, the first window covers 0 to 192000 and
// the second 128000 to 352000. The caller must hold the lock, and holds it again on return.
void SlidingWindowAsrManager::appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples,
                                                      std::stop_token stop) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    while (!stop.stop_requested()) {
        const std::int64_t chunkStart = nextWindowCenterStart_;
        const std::int64_t windowEnd = chunkStart + chunkSamples_ + rightSamples_;
        if (bufferEnd() < windowEnd) return;
        const std::int64_t windowStart = std::max<std::int64_t>(0, chunkStart - leftSamples_);
        processWindow(lock, slice(sampleBuffer_, bufferStartIndex_, windowStart, windowEnd), windowStart, false, stop);
        // Moves on whether or not the window succeeded, so a failed window is skipped and not
        // tried again.
        nextWindowCenterStart_ = chunkStart + chunkSamples_;
        trimBuffer();
    }
}

// Recognises the tail without waiting for right context. If 170000 samples remain and a chunk is
// 160000, the first pass takes a whole chunk and the second the last 10000, each with its left
// context in front. Only the pass that reaches the end of the buffer is marked as last. With
// nothing left after the last chunk, no window runs.
void SlidingWindowAsrManager::flushRemaining(Lock& lock, std::stop_token stop) {
    while (!stop.stop_requested() && nextWindowCenterStart_ < bufferEnd()) {
        const std::int64_t end = bufferEnd();
        const std::int64_t chunkStart = nextWindowCenterStart_;
        const std::int64_t length = std::min(end - chunkStart, chunkSamples_);
        const std::int64_t windowStart = std::max<std::int64_t>(0, chunkStart - leftSamples_);
        const std::int64_t windowEnd = chunkStart + length;
        auto window = slice(sampleBuffer_, bufferStartIndex_, windowStart, windowEnd);
        if (window.empty()) return;
        processWindow(lock, std::move(window), windowStart, windowEnd >= end, stop);
        nextWindowCenterStart_ = chunkStart + length;
        trimBuffer();
    }
}

// Works in three steps: copy what the model needs under the lock, run the model without it, then
// lock again and store the outcome. The lock is held on entry and on every normal return. A model
// failure is recorded here and not thrown, so the stream continues.
void SlidingWindowAsrManager::processWindow(Lock& lock, std::vector<float> window, std::int64_t windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    // This copy keeps the recogniser alive if loadModels or cleanup replaces the member while the
    // lock is released.
    auto recogniser = asrManager_;
    if (!recogniser) return;
    const auto windowLength = static_cast<std::int64_t>(window.size());
    auto aligned = AsrManager::frameAlignedAudio(window, accumulatedTokens_.empty());
    // Short audio is padded with silence up to maxModelSamples. The unpadded length goes to the
    // model separately, and window itself stays unpadded for the duration and the rescoring below.
    if (static_cast<std::int64_t>(aligned.samples.size()) < AsrManager::maxModelSamples)
        aligned.samples.resize(static_cast<std::size_t>(AsrManager::maxModelSamples), 0.0f);
    // The model works on a copy, since the shared state may not be touched without the lock. It is
    // stored back only after success.
    TdtDecoderState state = *decoderState_;
    // Duplicate removal looks at no more than the last 15 tokens kept.
    const auto keptTail = std::min<std::size_t>(accumulatedTokens_.size(), 16);
    // Copied because accumulatedTokens_ may change, for instance through a reset, once the lock is
    // released. With 40 tokens kept this takes the last 16, with 5 it takes all of them.
    const std::vector<std::int64_t> previousTokens(accumulatedTokens_.end() - static_cast<std::ptrdiff_t>(keptTail),
                                                   accumulatedTokens_.end());
    const auto inference = inference_;

    // The model runs without the lock: other operations may go ahead.
    lock.unlock();
    WindowInferenceResult inferred;
    // Held until the lock has been taken again, because counting the failure and resetting the
    // decoder change guarded state.
    std::exception_ptr failure;
    try {
        inferred = inference ? inference->infer(*recogniser, aligned.samples, aligned.frameAlignedLength, state,
                                                isLastChunk, stop)
                             : runBatchInference(*recogniser, aligned.samples, aligned.frameAlignedLength, state,
                                                 isLastChunk, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    std::vector<std::int64_t> tokens = inferred.hypothesis.ySequence;
    std::vector<std::int64_t> timestamps = inferred.hypothesis.timestamps;
    std::vector<float> confidences = inferred.hypothesis.tokenConfidences;
    if (!failure && !previousTokens.empty() && !tokens.empty()) {
        const auto kept = recogniser->removeDuplicateTokenSequence(previousTokens, tokens, duplicateOverlap);
        tokens = kept.deduped;
        // The three lists run in parallel, so what is cut from the front of the tokens must be cut
        // from the others too: with 10 tokens and 3 removed, 7 remain in each. The limits guard
        // against a negative count and against lists shorter than the count.
        const auto removed = static_cast<std::size_t>(std::max<std::int64_t>(0, kept.removedCount));
        timestamps.erase(timestamps.begin(), timestamps.begin() + std::min(removed, timestamps.size()));
        confidences.erase(confidences.begin(), confidences.begin() + std::min(removed, confidences.size()));
    }
    lock.lock();

    if (failure) {
        // A stop or a cancellation is not a failed window, so it is neither counted nor kept for
        // finish to throw.
        if (stop.stop_requested() || isCancellation(failure)) return;
        ++failedWindowCount_;
        lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + lastWindowError_->errorDescription());
        attemptErrorRecovery(std::make_exception_ptr(*lastWindowError_));
        return;
    }
    decoderState_ = state;
    const auto globalTimestamps = applyGlobalFrameOffset(timestamps, windowStartSample);
    const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // cleanup may have released the recogniser while the model ran; the result is then dropped
    // before any transcript or counter changes.
    if (!asrManager_) return;

    ASRResult result;
    result.text = recogniser->convertTokensToText(tokens);
    result.tokenTimings = recogniser->createTokenTimings(tokens, globalTimestamps, confidences, {});
    result.confidence = recogniser->calculateConfidence(static_cast<std::int64_t>(tokens.size()),
                                                        text::trimWhitespaceAndNewlines(result.text).empty(), confidences);
    // Length of the whole window, context included, so the durations of neighbouring windows
    // overlap.
    result.duration = static_cast<double>(windowLength) / static_cast<double>(recogniser->config.sampleRate);
    result.processingTime = processingTime;

    // Holds only tokens left after duplicate removal. The next window is compared with its tail,
    // and finish can decode the whole list.
    accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                  "', time: " + number_text::format("%.3f", processingTime) + "s)");

    // Counts all audio appended so far, trimmed samples included: a buffer starting at 128000 with
    // 224000 entries ends at 352000, which is 22 s at 16 kHz. Both limits below are inclusive.
    const double totalSeconds = static_cast<double>(bufferEnd()) / SlidingWindowAsrConfig::sampleRate;
    const bool shouldConfirm = config_.confirmationThreshold <= static_cast<double>(result.confidence) &&
                               config_.minContextForConfirmation <= totalSeconds;

    if (shouldConfirm && boosting_ && asrManager_) {
        const auto boosting = boosting_;
        // Timed from the window's start, where the spotter's frames start.
        const auto windowTimings = recogniser->createTokenTimings(tokens, timestamps, confidences, {});
        // Rescoring also runs unlocked, on the local copy of the boosting pointer. It replaces
        // only the result; accumulatedTokens_ keeps the tokens as recognised.
        lock.unlock();
        const AudioSampleView audio(window.data(), windowLength);
        auto rescored = boosting->rescore(result, windowTimings, audio, stop, "streaming chunk");
        lock.lock();
        result = std::move(rescored);
    }

    updateTranscriptionState(result, shouldConfirm);
    // Sent for every window that gets this far, even one without text. The text comes from the
    // possibly rescored result, while the tokens are those the model gave after duplicate removal.
    if (updateChannel_) {
        updateChannel_->yield(SlidingWindowTranscriptionUpdate{result.text, shouldConfirm, result.confidence,
                                                               std::chrono::system_clock::now(), tokens,
                                                               result.tokenTimings.value_or(std::vector<TokenTiming>{})});
    }
}

// A window starting at sample 128000 has 100 whole frames before it, so its frame 5 becomes 105. A
// start at 129000 also gives 100.
std::vector<std::int64_t> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<std::int64_t>& frames,
                                                                          std::int64_t windowStartSample) {
    const std::int64_t offset = windowStartSample / frameSamples;
    if (frames.empty() || offset == 0) return frames;
    std::vector<std::int64_t> shifted = frames;
    for (auto& frame : shifted) frame += offset;
    return shifted;
}

// The confirmed text stays one window behind. With "a" confirmed and "b" volatile, a confirmed
// window "c" gives "a b" and leaves "c" volatile. An unconfirmed "c" takes the place of "b"
// without promoting it, though the tokens of "b" remain in accumulatedTokens_.
void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult& result, bool shouldConfirm) {
    const double totalSeconds = static_cast<double>(bufferEnd()) / SlidingWindowAsrConfig::sampleRate;
    if (!shouldConfirm) {
        volatileTranscript_ = result.text;
        // Missing context is named first, even when the confidence is too low as well.
        const std::string reason = config_.minContextForConfirmation <= totalSeconds
                                       ? "low confidence"
                                       : "insufficient context (" + number_text::format("%.1f", totalSeconds) + "s)";
        logger_.debug("VOLATILE (" + shortest(result.confidence) + "): " + reason + " - updated volatile '" +
                      result.text + "'");
        return;
    }
    if (!volatileTranscript_.empty()) {
        if (!confirmedTranscript_.empty()) confirmedTranscript_ += ' ';
        confirmedTranscript_ += volatileTranscript_;
    }
    volatileTranscript_ = result.text;
    logger_.debug("CONFIRMED (" + shortest(result.confidence) + ", " + number_text::format("%.1f", totalSeconds) +
                  "s context): promoted to confirmed; new volatile '" + result.text + "'");
}

// MARK: - Recovery

void SlidingWindowAsrManager::attemptErrorRecovery(const std::exception_ptr& error) {
    // Callers hold mutex_, which is not recursive, so nothing called from here may lock it.
    // Rethrowing sorts the error by type: a failed model call, or an error of a foreign type,
    // resets the decoder, while the other kinds are only logged.
    logger_.warning("Attempting error recovery for: " + platform::errorText(error));
    try {
        std::rethrow_exception(error);
    } catch (const SlidingWindowAsrError& failure) {
        using Kind = SlidingWindowAsrError::Kind;
        switch (failure.kind()) {
        case Kind::streamAlreadyExists: logger_.error("Stream already exists - cannot recover automatically"); break;
        case Kind::audioBufferProcessingFailed: logger_.info("Recovering from audio buffer error"); break;
        case Kind::audioConversionFailed: logger_.info("Recovering from audio conversion error"); break;
        case Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderForRecovery();
            break;
        case Kind::invalidConfiguration: logger_.error("Configuration error cannot be recovered automatically"); break;
        case Kind::modelsNotLoaded: logger_.error("Models not loaded - cannot recover automatically"); break;
        case Kind::bufferOverflow: logger_.info("Buffer overflow handled automatically"); break;
        }
    } catch (...) {
        resetDecoderForRecovery();
    }
}

// Gives the next window a fresh decoder state. Transcripts and gathered tokens are kept, so text
// from before the failure survives.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!asrManager_) return;
    decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    logger_.info("Successfully reset decoder state during error recovery");
}

// MARK: - Ending

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // Has to come before the join, or the thread would go on waiting for audio.
    endInput();
    {
        // mutex_ must stay free during the join, because the recognition thread needs it to
        // complete the remaining windows. A call made on that thread itself skips the join, which
        // could never return.
        std::lock_guard join(taskMutex_);
        if (recognizerTask_.joinable() && recognizerTask_.get_id() != std::this_thread::get_id())
            recognizerTask_.join();
    }

    std::lock_guard lock(mutex_);
    // An error that ended the thread comes first. After that, 3 failed windows and none processed
    // throws the last window error, whereas 1 failed and 5 processed only logs a warning and
    // returns the text.
    if (taskError_) {
        logger_.error("Recognition task failed: " + platform::errorText(taskError_));
        std::rethrow_exception(taskError_);
    }
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ >= 1)
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    auto joined = [&] {
        std::string text = confirmedTranscript_;
        if (!volatileTranscript_.empty()) {
            if (!text.empty()) text += ' ';
            text += volatileTranscript_;
        }
        return text;
    };
    // Without boosting, all tokens are decoded in one go, which also covers windows whose volatile
    // text was replaced before it could be confirmed. The joined transcripts serve when there are
    // no tokens or cleanup has released the recogniser.
    std::string text;
    if (boosting_)
        text = joined();  // only the transcripts carry the rescored words
    else if (!accumulatedTokens_.empty() && asrManager_)
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    else
        text = joined();
    logger_.info("Final transcription: " + std::to_string(text.size()) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::lock_guard lock(mutex_);
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    // These three fields describe one position in the stream and have to be cleared together,
    // since bufferEnd and the window bounds are computed from them.
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_) decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    accumulatedTokens_.clear();
    logger_.info("SlidingWindowAsrManager reset for source: " + audioSourceName(audioSource_));
}

// Returns without joining, so a model call may still be under way afterwards. cancelled_ is not
// cleared again, not even by reset.
void SlidingWindowAsrManager::cancel() {
    endInput();
    std::shared_ptr<SlidingWindowUpdateStream::Channel> channel;
    {
        std::lock_guard lock(mutex_);
        taskStop_.request_stop();
        cancelled_ = true;
        channel = updateChannel_;
    }
    // Ended after mutex_ is released, so a reader that wakes and calls back into the manager does
    // not find it held here.
    if (channel) channel->finish();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    std::shared_ptr<AsrManager> recogniser;
    {
        std::lock_guard lock(mutex_);
        // Leaves the member empty, so a second cleanup skips the release. Transcripts stay
        // readable, but startStreaming would throw until models are loaded again.
        recogniser = std::move(asrManager_);
    }
    if (recogniser) recogniser->cleanup();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

}  // namespace brookvoice
