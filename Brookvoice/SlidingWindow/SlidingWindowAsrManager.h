#pragma once
// A live recogniser for one audio source over the batch transducer
// recogniser. Pushed buffers are converted to 16 kHz mono and cut into
// overlapping windows (left context, chunk, right context; at most 15 s);
// each window is recognised with the decoder state carried over from the one
// before, the tokens the overlap repeats are dropped, timings are put on the
// stream's clock, and one update per window goes to the updates stream. A
// window that is confident enough, once enough audio has been heard,
// promotes the text left volatile before it into the confirmed transcript;
// with vocabulary boosting configured, confirmed windows are rescored
// towards the vocabulary. `finish` drains the input and returns the text.
//
// Made with `create`, held by shared_ptr. Every operation may be called from
// any thread. Recognition runs on the recogniser's own thread; while a window
// is in the model, other operations (a reset, a cancel) go ahead.
//
// Calling order: create; optionally configureVocabularyBoosting; loadModels;
// transcriptionUpdates when per-window updates are wanted; startStreaming;
// streamAudio any number of times; finish; cleanup. A recogniser streams
// once: its input ends with finish or cancel and is never re-opened.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/AsrModels.h"
#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/PCMBuffer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrConfig.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrError.h"
#include "Brookvoice/SlidingWindow/SlidingWindowUpdateStream.h"
#include "Brookvoice/SlidingWindow/WindowInference.h"
#include "Brookvoice/Vocabulary/CtcModels.h"
#include "Brookvoice/Vocabulary/CustomVocabularyContext.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

namespace brookvoice {

class VocabularyBoosting;

class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    static constexpr std::int64_t frameSamples = 1280;
    static constexpr std::int64_t duplicateOverlap = 12;

    // `inference` none: the batch recogniser's own model call.
    static std::shared_ptr<SlidingWindowAsrManager> create(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig(),
        std::shared_ptr<WindowInference> inference = nullptr);
    // Cancels and waits for the recognition thread.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const { return config_; }
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;

    // Downloads (into `to`, else the default cache) and loads the v3 int8
    // bundle, then takes it. Download and load errors pass through.
    void loadModels(const std::optional<std::filesystem::path>& to = std::nullopt,
                    ProgressHandler progressHandler = {});
    // A new batch recogniser for these models, replacing any earlier one.
    void loadModels(const AsrModels& models);

    // Rescores confirmed windows towards the vocabulary from now on. Throws
    // the rescorer's set-up error (CtcTokenizer::Error), leaving any earlier
    // boosting in place.
    void configureVocabularyBoosting(CustomVocabularyContext vocabulary, CtcModels ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);

    // Validates the configuration and starts recognising. Throws
    // SlidingWindowAsrError::invalidConfiguration, ASRError::notInitialized
    // without models, and SlidingWindowAsrError::streamAlreadyExists when
    // this recogniser has already been started (its input has one reader).
    void startStreaming(AudioSource source);
    // Queues the buffer and returns at once; dropped once the input has ended.
    void streamAudio(PCMBuffer buffer);
    // A new updates stream, fed from now on. A stream read earlier is ended
    // (its reader sees the end); dropping a stream stops only that stream.
    // After cancel the stream comes already ended.
    SlidingWindowUpdateStream transcriptionUpdates();

    // Ends the input, waits for every queued buffer and the final flush, and
    // returns the transcript. Throws the last window's error when every
    // window failed; the updates stream stays open.
    std::string finish();
    // Clears transcripts, counters, buffer, tokens and decoder state; the
    // input, the updates stream and the models stay.
    void reset();
    // Ends the input and the updates stream and stops recognition, without
    // waiting for it.
    void cancel();
    // cancel, then releases the batch recogniser.
    void cleanup();

    // Encoder frames of a window put on the stream's clock: the whole frames
    // before the window's first sample are added (the remainder is dropped).
    static std::vector<std::int64_t> applyGlobalFrameOffset(const std::vector<std::int64_t>& frames,
                                                            std::int64_t windowStartSample);

private:
    SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::shared_ptr<WindowInference> inference);

    using Lock = std::unique_lock<std::mutex>;
    void runRecognition(std::stop_token stop);
    void appendSamplesAndProcess(Lock& lock, const std::vector<float>& samples, std::stop_token stop);
    void flushRemaining(Lock& lock, std::stop_token stop);
    void processWindow(Lock& lock, std::vector<float> window, std::int64_t windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    void updateTranscriptionState(const ASRResult& result, bool shouldConfirm);
    void attemptErrorRecovery(const std::exception_ptr& error);
    void resetDecoderForRecovery();
    void trimBuffer();
    std::int64_t bufferEnd() const { return bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size()); }
    void forgetUpdateChannel(const std::shared_ptr<SlidingWindowUpdateStream::Channel>& channel);
    void endInput();

    const AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const std::int64_t chunkSamples_;
    const std::int64_t leftSamples_;
    const std::int64_t rightSamples_;
    const std::shared_ptr<WindowInference> inference_;

    // The input queue.
    std::mutex inputMutex_;
    std::condition_variable_any inputWake_;
    std::deque<PCMBuffer> input_;
    bool inputEnded_ = false;

    // Guards starting and joining the recognition thread (taken before mutex_).
    std::mutex taskMutex_;
    std::jthread recognizerTask_;

    // Everything below is guarded by mutex_.
    mutable std::mutex mutex_;
    std::stop_source taskStop_{std::nostopstate};
    std::shared_ptr<SlidingWindowUpdateStream::Channel> updateChannel_;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<const VocabularyBoosting> boosting_;
    bool started_ = false;
    bool cancelled_ = false;
    std::exception_ptr taskError_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
};

}  // namespace brookvoice
