#pragma once
// Turns an audio stream into successive LS-EEND model inputs: audio at any
// rate is resampled to the model's rate, cut into overlapping analysis frames,
// turned into base-10 log-mel frames normalised by the running mean of every
// frame since the last reset, grouped into chunks with left and right
// context, and written into the one LSEENDInput with the decoder-mask window
// and the warm-up count. A snapshot captures everything, model caches
// included; a rollback restores it exactly.
//
// Every public operation holds the provider's lock, so audio may be added on
// one thread while chunks are taken on another.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Foundation/AudioMelSpectrogram.h"
#include "Brookvoice/StreamingDiarization/LSEENDInput.h"
#include "Brookvoice/StreamingDiarization/LSEENDMetadata.h"
#include "Brookvoice/StreamingDiarization/StreamingChunkQueue.h"

namespace brookvoice {

class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount;
        std::int64_t decoderMaskEnd;
    };

    // Fresh, or continuing from a snapshot. Throws ANEMemoryError or the mel
    // front end's std::invalid_argument.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                   const std::optional<Snapshot>& restoringFrom = std::nullopt);
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Whole mel chunks ready (audio not yet turned into mel frames is not counted).
    std::int64_t readyChunks() const;
    // No rate: samples at the model's rate. Throws the converter's error,
    // adding nothing.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // Reads and converts a whole file, then adds it; returns the samples added.
    std::int64_t enqueueAudioFile(const std::filesystem::path& url);
    // Appends the silence that pushes the last real frame out of the model,
    // padded to whole audio chunks; with `flush` also makes the mel frames.
    void drainRightContextWithSilence(bool flush);
    // The next chunk written into the input; nothing when no whole chunk is
    // there. Throws LSEENDError(invalidInputSize).
    LSEENDInput* emitNextChunk();

    Snapshot takeSnapshot() const;
    // Restores the queues, mean, count and mask position; the caches too
    // unless `keepingState`.
    void rollback(const Snapshot& snapshot, bool keepingState);
    void reset();

    const AudioConverter& converter() const { return converter_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }

private:
    void processAudioQueueLocked();

    mutable std::mutex lock_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    static constexpr float log10Scale = 0.43429446f;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

}  // namespace brookvoice
