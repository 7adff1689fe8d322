/*
 * Carries audio through two queues: samples wait in audioQueue_, whole chunks of them become
 * normalised mel frames, and those wait in melQueue_ until emitNextChunk copies one chunk into
 * input_. The running mean, its count and the mask position belong to the same stream position, so
 * snapshot, rollback and reset treat them together with the queues. At the end of a stream the
 * silence must be added before the last chunks are taken, or the final real frames stay behind.
 */
#include "Brookvoice/StreamingDiarization/LSEENDFeatureProvider.h"

#include <algorithm>

#include "Brookvoice/StreamingDiarization/LSEENDError.h"
#include "Brookvoice/StreamingDiarization/ModelArrays.h"

namespace brookvoice {

namespace {

// The metadata check that contextSize is at least subsampling - 1 keeps the third argument from
// going negative: 9 + 1 - 10 is 0.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize + 1 - m.subsampling, m.nMels);
}

// One audio chunk spans as many hops as a mel chunk has frames: hop 80, subsampling 10 and
// chunkSize 5 give 4000 samples here and 50 frames there.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.hopLength * m.subsampling * m.chunkSize, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

std::vector<float> maskFor(const LSEENDMetadata& m) {
    std::vector<float> mask(static_cast<std::size_t>(m.convDelay + m.chunkSize), 1.0f);
    std::fill_n(mask.begin(), m.convDelay, 0.0f);
    return mask;
}

void copyInto(const MLMultiArray& array, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != array.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    model_arrays::fillFloat32(array, values);
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, const std::optional<Snapshot>& restoringFrom)
    : melSpectrogram_(m.sampleRate, m.nMels, m.nFFT(), m.hopLength, m.winLength, 0.0f, 1, 1e-10f,
                      AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(m.sampleRate)),
      input_(m, restoringFrom ? std::optional<LSEENDState>(restoringFrom->state) : std::nullopt),
      melQueue_(restoringFrom ? restoringFrom->melQueue : melQueueFor(m)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : audioQueueFor(m)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      decoderMask_(maskFor(m)),
      flushSampleCount_((m.contextSize + m.convDelay * m.subsampling) * m.hopLength + m.nFFT() / 2),
      chunkFrames_(m.chunkSize),
      nMels_(m.nMels) {}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard guard(lock_);
    if (!sampleRate) {
        audioQueue_.append(samples);
    } else if (!samples.empty()) {
        const std::vector<float> copy(samples.begin(), samples.end());
        if (*sampleRate == converter_.targetFormat().sampleRate)
            audioQueue_.append(copy);
        else
            audioQueue_.append(converter_.resample(copy, *sampleRate));
    }
    // Runs for empty input too, so such a call still turns audio queued earlier into mel frames.
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& url) {
    // Converted before the lock is taken, so a long file does not hold up a thread that is taking
    // chunks.
    const auto samples = converter_.resampleAudioFile(url);
    std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    processAudioQueueLocked();
    return static_cast<std::int64_t>(samples.size());
}

// The caller must hold lock_; std::mutex is not recursive, so this must not lock it again.
void LSEENDFeatureProvider::processAudioQueueLocked() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio) return;
    auto mel = melSpectrogram_.computeFlatTransposed(*audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const std::int64_t frames = mel.numFrames;
    const auto bands = static_cast<std::size_t>(nMels_);
    for (std::int64_t f = 0; f < frames; ++f) {
        float* frame = mel.mel.data() + static_cast<std::size_t>(f) * bands;
        // The mean takes in the current frame before it is subtracted: band values 2 then 4 give
        // means 2 and 3, and outputs 0 and 1. Counting first also keeps n from being 0.
        cmnCount_ += 1;
        const auto n = static_cast<float>(cmnCount_);
        for (std::size_t b = 0; b < bands; ++b) {
            const float value = frame[b] * log10Scale;
            cmnMean_[b] += (value - cmnMean_[b]) / n;
            frame[b] = value - cmnMean_[b];
        }
    }
    melQueue_.append(std::span<const float>(mel.mel.data(), static_cast<std::size_t>(frames) * bands));
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard guard(lock_);
    audioQueue_.append(0.0f, flushSampleCount_);
    const std::int64_t q = audioQueue_.chunkFloats, u = audioQueue_.unreadFloats(), k = audioQueue_.contextFloats;
    // Fills what lies beyond the context up to whole chunks: with q 100, k 20 and u 150, 130 % 100
    // is 30, so 70 zeros follow. The outer % q adds none when the remainder is already 0.
    if (q >= 1) audioQueue_.append(0.0f, (q - (std::max<std::int64_t>(u - k, 0) % q)) % q);
    if (flush) processAudioQueueLocked();
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard guard(lock_);
    processAudioQueueLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The window slides over the mask and stops at its end. With convDelay 9 and chunkSize 4 the
    // mask has 13 entries and the end goes 4, 8, 12, 13, so the warm-up counts are 4, 4, 1, 0,
    // nine frames in all.
    decoderMaskEnd_ = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    const std::int64_t start = decoderMaskEnd_ - chunkFrames_;
    copyInto(input_.decoderMask(),
             std::span<const float>(decoderMask_.data() + start, static_cast<std::size_t>(chunkFrames_)));
    copyInto(input_.melFeatures(), *chunk);
    input_.setWarmupFrames(std::min(chunkFrames_, maskCount - decoderMaskEnd_));
    // The same object each time: the next chunk overwrites its mel frames and mask, so the caller
    // must be done with it by then.
    return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard guard(lock_);
    // copy() gives the snapshot its own cache arrays, since predictions write new caches into the
    // ones input_ holds.
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot& snapshot, bool keepingState) {
    std::lock_guard guard(lock_);
    if (!keepingState) input_.restoreState(snapshot.state);
    const auto restore = [](StreamingChunkQueue& into, const StreamingChunkQueue& from) {
        into = from;
        // Copying a vector need not carry over spare capacity, so the room is reserved again.
        into.buffer.reserve(static_cast<std::size_t>(2 * into.paddedChunkFloats));
    };
    restore(melQueue_, snapshot.melQueue);
    restore(audioQueue_, snapshot.audioQueue);
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard guard(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

}  // namespace brookvoice
