#pragma once
// Tells speech from silence in 16 kHz mono audio with a voice-activity model:
// the signal is cut into chunks of 4096 samples (256 ms), each run with 64
// samples of left context and a recurrent state carried from chunk to chunk,
// giving one speech probability per chunk. On top of those probabilities it
// finds speech segments of a whole recording and, for live audio, speech
// start and end events.
//
// Model contract: inputs "audio_input" float32 [1, 4160] (context, then the
// chunk), "hidden_state" and "cell_state" float32 [1, 128]; outputs named
// like "vad_output" (its first value is the probability), "new_hidden_state"
// and "new_cell_state" (at least 128 values each). An output is found by its
// exact name, else as the first output whose lower-cased name contains it.
//
// Operations run one at a time (callers on other threads wait their turn);
// the recurrent state travels in the values callers pass back.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Brookvoice/Audio/AudioConverter.h"
#include "Brookvoice/Audio/PCMBuffer.h"
#include "Brookvoice/Foundation/ANEMemoryOptimizer.h"
#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/DownloadProgress.h"
#include "Brookvoice/VAD/VadConfig.h"
#include "Brookvoice/VAD/VadError.h"
#include "Brookvoice/VAD/VadResult.h"
#include "Brookvoice/VAD/VadSegment.h"
#include "Brookvoice/VAD/VadSegmentationConfig.h"
#include "Brookvoice/VAD/VadState.h"
#include "Brookvoice/VAD/VadStream.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

class ZeroCopyFeatureProvider;

class VadManager {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t chunkSize = 4096;

    // Loads the model from the package's model cache (downloading it when
    // missing; one purge and retry after a first failure that is neither a
    // cancellation nor in offline mode). Throws the hub's error or
    // VadError::modelLoadingFailed.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig(), ProgressHandler progressHandler = {},
                        std::stop_token stop = {});
    // The same below "<baseDirectory>/Models".
    VadManager(VadConfig config, const std::filesystem::path& baseDirectory, ProgressHandler progressHandler = {},
               std::stop_token stop = {});
    // A model the caller has loaded.
    VadManager(VadConfig config, std::shared_ptr<platform::ml::MLModel> vadModel);
    ~VadManager();
    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const;
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One chunk: longer ones are cut to 4096 samples, shorter ones extended
    // by repeating their last sample. Throws VadError.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    // One result per chunk of 4096 samples (the last may be shorter), the
    // state passed from each to the next. Throws VadError.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    // The same; the samples must already be 16 kHz mono.
    std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
    // A file or a buffer of any format, converted first. Conversion errors
    // pass through unchanged.
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const PCMBuffer& buffer);

    // Speech segments of a whole 16 kHz signal. Throws VadError.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // Segments of existing results of one signal of `totalSamples` samples.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The samples of each segment. Throws VadError.
    std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // One live chunk: its probability, the next state and a start or end
    // event when speech begins or ends. With `returnSeconds` the event's time
    // is given, rounded to `timeResolution` decimals. Throws VadError; the
    // state is then not advanced.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 1);
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }

    const AppLogger logger;

private:
    void load(const std::filesystem::path& modelsDirectory, const ProgressHandler& progressHandler,
              std::stop_token stop);
    VadResult processChunkLocked(std::span<const float> chunk, const VadState& state);
    std::vector<VadResult> processSamplesLocked(std::span<const float> samples);
    float runModel(std::span<const float> chunk, const VadState& state, VadState& next);
    std::vector<VadSegment> segmentsFrom(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                         const VadSegmentationConfig& config) const;

    const VadConfig config_;
    AudioConverter audioConverter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::shared_ptr<platform::ml::MLModel> vadModel_;
    std::mutex operation_;
    std::vector<float> paddedChunk_;
    // The model input over the pooled arrays (audio, hidden, cell).
    std::shared_ptr<ZeroCopyFeatureProvider> input_;
    std::vector<MLMultiArray> inputArrays_;
};

}  // namespace brookvoice
