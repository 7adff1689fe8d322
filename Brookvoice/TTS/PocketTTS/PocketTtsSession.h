#pragma once
// An incremental PocketTTS synthesis session: texts are enqueued one at a
// time and spoken in order on one worker thread from a voice conditioned
// once; frames are read while more text may still come.
//
// `finish` closes the text queue (queued texts are still spoken), `cancel`
// stops early and waits for the worker. Destroying a session cancels it and
// waits, so no worker outlives it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"

namespace brookvoice {

class PocketTtsSession {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;
    using Model = std::shared_ptr<platform::ml::MLModel>;

    // What a session speaks with (built by PocketTtsSynthesizer::makeSession).
    struct Setup {
        Model condModel, condPrefillModel, stepModel, flowModel, mimiModel;
        bool useCondPrefill = false;
        std::optional<PocketTtsLayerKeys> condLayerKeys, condPrefillLayerKeys, flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        platform::ml::MLMultiArray bosEmb;
        float temperature = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        std::int64_t maxTokensPerChunk = 50;
        PocketTtsSynthesizer::MimiState mimiState;
        SeededRNG rng{0};
        // Sessions of the stateful pipeline: its two functions and the voice.
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsVoiceData> stateVoiceData;
    };

    explicit PocketTtsSession(Setup setup);
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Starts the worker; called once by the builder.
    void start();

    // Adds a text; returns at once; dropped after the queue is closed.
    void enqueue(const std::string& text);
    void finish();
    // Stops the worker and waits until it has ended; safe to repeat.
    void cancel();
    // The next frame (blocking); nothing once the session has ended normally;
    // rethrows the error of a failed chunk.
    std::optional<Frame> next();
    std::shared_ptr<PocketTtsFrameChannel> frames() const { return channel_; }

private:
    void generateLoop(std::stop_token stop);
    void generateChunk(std::stop_token stop, const std::string& text, bool isMidSentence, std::int64_t chunkIndex,
                       std::int64_t chunkCount, std::int64_t utteranceIndex);
    void generateChunkStateful(std::stop_token stop, const std::string& text, bool isMidSentence,
                               std::int64_t chunkIndex, std::int64_t chunkCount, std::int64_t utteranceIndex);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
    std::optional<std::string> nextText(std::stop_token stop);

    Setup setup_;
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
    std::shared_ptr<PocketTtsFrameChannel> channel_ = std::make_shared<PocketTtsFrameChannel>();
    std::mutex textMutex_;
    std::condition_variable_any textAvailable_;
    std::deque<std::string> texts_;
    bool textClosed_ = false;
    std::mutex taskMutex_;
    std::jthread worker_;
};

}  // namespace brookvoice
