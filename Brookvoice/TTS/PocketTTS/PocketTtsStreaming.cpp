// Streaming and whole-text synthesis, sessions and their setup.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/AudioPostProcessor.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSession.h"

namespace brookvoice {

using platform::ml::MLModel;
using Synth = PocketTtsSynthesizer;

// ---- Frame channel and stream ------------------------------------------

void PocketTtsFrameChannel::yield(Frame frame) {
    {
        // A frame yielded after the end is dropped without an error, so a producer that races with
        // finish or fail needs no check of its own. The queue has no upper bound here, so yield
        // doesn't wait for the reader to catch up.
        std::lock_guard lock(mutex_);
        if (ended_) return;
        frames_.push_back(std::move(frame));
    }
    // The notification comes after the lock is released, so a reader that wakes does not block at
    // once on the mutex still held here.
    changed_.notify_all();
}

// A null error marks a normal end: next then drains the queue and returns nullopt instead of
// throwing.
void PocketTtsFrameChannel::finish() { fail(nullptr); }

void PocketTtsFrameChannel::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // The first end wins. When cancel calls finish after the worker has already failed, the
        // stored error stays and the reader still gets it.
        if (ended_) return;
        ended_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

// Blocks until a frame is queued or the channel has ended. Queued frames go out before the end is
// reported, so with two frames queued and then a failure, two calls return frames and the third
// throws. The error stays stored, so further calls throw it again.
std::optional<PocketTtsFrameChannel::Frame> PocketTtsFrameChannel::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !frames_.empty() || ended_; });
    if (!frames_.empty()) {
        Frame frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

// True as soon as the producer has ended the channel, even while frames are still queued for next;
// it does not mean that the reader has seen everything.
bool PocketTtsFrameChannel::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

// Runs the body on a thread of its own and turns its outcome into the channel's end: a normal
// return finishes the channel, and an exception is carried over to the thread that calls next. The
// lambda holds its own share of the channel and does not capture the stream object.
PocketTtsFrameStream::PocketTtsFrameStream(Body body) : channel_(std::make_shared<PocketTtsFrameChannel>()) {
    worker_ = std::jthread([channel = channel_, body = std::move(body)](std::stop_token stop) {
        try {
            body(stop, *channel);
            channel->finish();
        } catch (...) {
            channel->fail(std::current_exception());
        }
    });
}

// Wraps a channel that someone else fills, so worker_ stays empty here and cancel goes through
// onCancel alone.
PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel,
                                           std::function<void()> onCancel)
    : channel_(std::move(channel)), onCancel_(std::move(onCancel)) {}

PocketTtsFrameStream::~PocketTtsFrameStream() { cancel(); }

std::optional<PocketTtsFrameStream::Frame> PocketTtsFrameStream::next() { return channel_->next(); }

// Asks the worker to stop and waits for it, so once this returns the body no longer runs. It must
// not be called from the body itself, since a thread cannot join itself. Frames already queued
// stay readable through next.
void PocketTtsFrameStream::cancel() {
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    if (onCancel_) {
        // The callback is moved out and cleared before it runs, so a later cancel, such as the one
        // from the destructor, does not run it again. Whatever it captured, here a share of the
        // session, is released when this block ends.
        auto onCancel = std::move(onCancel_);
        onCancel_ = nullptr;
        onCancel();
    }
}

// ---- The frame loop of one chunk ---------------------------------------

namespace {

// Holds references only, so the models and keys must outlive the frame loop. The streaming worker
// builds it from its own captured StoreModels, a session from its setup_.
struct FrameModels {
    const MLModel& step;
    const MLModel& flow;
    const MLModel& mimi;
    const PocketTtsLayerKeys& flowlmKeys;
    const PocketTtsMimiKeys& mimiKeys;
};

// Labels copied unchanged into each frame of the chunk. utteranceIndex is empty for one-shot
// streaming on this path and set for sessions.
struct ChunkPlace {
    std::int64_t chunkIndex, chunkCount;
    std::optional<std::int64_t> utteranceIndex;
};

// Steps the transformer frame by frame from a conditioned cache until end
// of speech plus its tail, the frame budget, or a stop.
void runChunkFrames(std::stop_token stop, Synth::KVCacheState& state, const std::string& rawText,
                    std::int64_t framesAfterEos, const PocketTtsConstantsBundle& constants,
                    const platform::ml::MLMultiArray& bosEmb, const FrameModels& models, float temperature,
                    SeededRNG& rng, Synth::MimiState& mimiState, const ChunkPlace& place,
                    PocketTtsFrameChannel& channel, const std::function<void(std::int64_t)>& onEos) {
    // The budget comes from the raw chunk text, not the normalized one, and ends the loop if no
    // end of speech is detected.
    const std::int64_t maxFrames = Synth::estimateMaxFrames(rawText);
    const std::int64_t tail = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    // The first step has no previous latent. Models with separate value-cache keys start from the
    // BOS embedding, the others from the NaN sequence.
    auto sequence = models.flowlmKeys.vCacheKeys ? Synth::createSequenceFromLatent(constants.bosEmbedding)
                                                 : Synth::createNaNSequence();
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        // Stop is looked at once per frame, so a cancel waits for the frame in progress. Returning
        // without an exception lets the caller end the channel normally.
        if (stop.stop_requested()) return;
        const auto out = Synth::runFlowLMStep(sequence, bosEmb, state, models.step, models.flowlmKeys);
        // Only the first crossing of the threshold is recorded; later high logits must not push
        // the end further back.
        if (out.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            onEos(step);
        }
        // Tested before decoding, so the step that reaches the limit yields no frame. With
        // detection at step 40 and a tail of 3, steps 40, 41 and 42 are still decoded and step 43
        // returns, which makes 43 frames in all.
        if (eosStep && step >= *eosStep + tail) return;
        // The decoder draws from a copy, and the generator advances only after flowDecode has
        // returned; if it throws, rng keeps its old position.
        SeededRNG advanced = rng;
        const std::vector<float> latent = Synth::flowDecode(out.transformerOut, temperature, models.flow, advanced);
        rng = advanced;
        Synth::MimiState next = mimiState;
        std::vector<float> samples = Synth::runMimiDecoder(latent, next, models.mimi, models.mimiKeys);
        // Replaced only after the decoder has returned. The reference belongs to the caller, so
        // the next chunk goes on from this decoder state.
        mimiState = std::move(next);
        channel.yield({std::move(samples), step, place.chunkIndex, place.chunkCount, place.utteranceIndex});
        // The latent just decoded is the input of the next step, which is why the frames of a
        // chunk have to be made strictly in order.
        sequence = Synth::createSequenceFromLatent(latent);
    }
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The streaming worker captures this struct by value, so it has its own handles and key sets after
// synthesizeStreaming has returned.
struct StoreModels {
    PocketTtsModelStore::Model cond, prefill, step, flow, mimi;
    PocketTtsLayerKeys condKeys, flowlmKeys;
    std::optional<PocketTtsLayerKeys> prefillKeys;
    bool useCondPrefill = false;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path root;
};

// Returns a copy of the value, or throws modelNotFound with the given text when the optional is
// empty.
template <class T>
T present(const std::optional<T>& value, const char* text) {
    if (!value) throw PocketTTSError::modelNotFound(text);
    return *value;
}

// The store's models and names in the order the streaming path checks them.
StoreModels collectModels(const PocketTtsModelStore& store) {
    StoreModels m;
    m.cond = store.condStep();
    m.step = store.flowlmStep();
    m.flow = store.flowDecoder();
    m.mimi = store.mimiDecoder();
    m.condKeys = present(store.condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    m.prefillKeys = store.condPrefillLayerKeys();
    // The prefill model is used only when both it and its layer keys are there. Otherwise prefill
    // is set to the cond model, so the later dereference has a model to refer to while
    // useCondPrefill stays false.
    m.useCondPrefill = store.hasCondPrefill() && m.prefillKeys.has_value();
    m.prefill = m.useCondPrefill ? store.condPrefill() : m.cond;
    m.flowlmKeys = present(store.flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    m.mimiKeys = present(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    m.root = store.repoDir();
    return m;
}

}  // namespace

// ---- Streaming ------------------------------------------------------------

std::unique_ptr<PocketTtsFrameStream> Synth::synthesizeStreaming(const std::string& text, const std::string& voice,
                                                                 float temperature, std::optional<std::uint64_t> seed,
                                                                 std::int64_t maxTokensPerChunk,
                                                                 PocketTtsLanguage language) {
    // The voice is looked up on the calling thread, so a failure there is thrown from this call
    // and not delivered through the stream.
    PocketTtsModelStore& store = requireStore();
    const PocketTtsVoiceData voiceData = store.voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

std::unique_ptr<PocketTtsFrameStream> Synth::synthesizeStreaming(const std::string& text,
                                                                 const PocketTtsVoiceData& voiceData, float temperature,
                                                                 std::optional<std::uint64_t> seed,
                                                                 std::int64_t maxTokensPerChunk,
                                                                 PocketTtsLanguage language) {
    // Everything needed from the store is fetched here on the calling thread, because the store is
    // bound per thread and the worker lambda does not ask for it. Missing keys therefore throw
    // from this call, while errors during generation reach the reader through next.
    PocketTtsModelStore& store = requireStore();
    logger().info("PocketTTS streaming synthesis with custom voice: " + quoted(text));
    if (store.placement() == PocketTtsModelPlacement::aneState) {
        std::shared_ptr<PocketTtsSession> session =
            makeStateSession(voiceData, temperature, seed, language, maxTokensPerChunk);
        // One text is queued and the queue closed at once, so the session ends by itself after it.
        // Its frames carry utteranceIndex 0, unlike those of the path below, which leave it empty.
        session->enqueue(text);
        session->finish();
        // The stream shares the session's channel, and the cancel callback keeps the session
        // alive. Destroying the stream runs the callback, which stops and joins the session's
        // worker.
        auto channel = session->frames();
        return std::make_unique<PocketTtsFrameStream>(std::move(channel), [session] { session->cancel(); });
    }
    const auto constants = store.constants();
    auto chunks = chunkTextWithMetadata(text, constants->tokenizer, maxTokensPerChunk, language);
    const StoreModels models = collectModels(store);
    MimiState mimiState = loadMimiInitialState(models.root, models.mimiKeys);
    const auto bosEmb = createBosEmbedding(constants->bosEmbedding);
    // Created once for all chunks, like mimiState. The mutable lambda owns both and passes them by
    // reference, so noise and decoder state run on across chunk borders, while the key-value cache
    // is built anew for each chunk.
    SeededRNG rng(seed ? *seed : SeededRNG::randomSeed());
    return std::make_unique<PocketTtsFrameStream>(
        [=, chunks = std::move(chunks)](std::stop_token stop, PocketTtsFrameChannel& channel) mutable {
            const auto count = std::int64_t(chunks.size());
            // Built inside the lambda so that its references point at the lambda's own copies and
            // not at locals of the function that has returned.
            const FrameModels frameModels{*models.step, *models.flow, *models.mimi, models.flowlmKeys, models.mimiKeys};
            for (std::int64_t k = 0; k < count; ++k) {
                const TextChunk& chunk = chunks[std::size_t(k)];
                const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
                logger().info("Stream chunk " + std::to_string(k + 1) + "/" + std::to_string(count) + ": " +
                              quoted(normalized.text));
                const auto embeddings = embedTokens(constants->tokenizer.encode(normalized.text), *constants);
                KVCacheState state = prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *models.cond,
                                                    models.condKeys, *models.prefill, models.prefillKeys,
                                                    models.useCondPrefill);
                runChunkFrames(stop, state, chunk.text, normalized.framesAfterEos, *constants, bosEmb, frameModels,
                               temperature, rng, mimiState, {k, count, std::nullopt}, channel, [k](std::int64_t s) {
                                   logger().info("Stream chunk " + std::to_string(k + 1) + " EOS at step " +
                                                 std::to_string(s));
                               });
                // runChunkFrames returns the same way after a stop as after end of speech, so the
                // stop is checked again here before the next chunk is prefilled.
                if (stop.stop_requested()) return;
            }
        });
}

// ---- Whole text -------------------------------------------------------------

Synth::SynthesisResult Synth::synthesize(const std::string& text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                         PocketTtsLanguage language, std::stop_token stop) {
    PocketTtsModelStore& store = requireStore();
    const PocketTtsVoiceData voiceData = store.voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language, stop);
}

Synth::SynthesisResult Synth::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature, std::optional<std::uint64_t> seed, bool deEss,
                                         std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                                         std::stop_token stop) {
    // Collects the frames of the streaming path into one buffer. After a stop it still returns a
    // result, made of the frames that were queued before the stream ended.
    logger().info("PocketTTS synthesizing with custom voice: " + quoted(text));
    const auto start = std::chrono::steady_clock::now();
    // Declared before the stop callback and so destroyed after it. The callback's destructor waits
    // for a call still running on another thread, which keeps cancel from touching a stream that
    // is gone.
    auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    // A stop of the caller cancels the stream, which then ends normally.
    std::stop_callback onStop(stop, [&stream] { stream->cancel(); });
    SynthesisResult result;
    // An error from the worker is rethrown here and leaves the function; the stream is then
    // cancelled and joined by its destructor.
    while (auto frame = stream->next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + buffer + "s");
    // Comes before the WAV is built, so that audio and samples describe the same signal.
    if (deEss)
        AudioPostProcessor::applyTtsPostProcessing(result.samples, float(PocketTtsConstants::audioSampleRate), -3.0f,
                                                   false);
    result.audio = AudioWAV::data(result.samples, double(PocketTtsConstants::audioSampleRate), true);
    // Counts 24000 samples as one second, so 48000 samples log as 2.00s. The rate is written out
    // here and has to change together with audioSampleRate.
    std::snprintf(buffer, sizeof buffer, "%.2f", double(result.samples.size()) / 24000.0);
    logger().info(std::string("Audio duration: ") + buffer + "s");
    return result;
}

// ---- Sessions -----------------------------------------------------------------

std::unique_ptr<PocketTtsSession> Synth::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                     std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    // Does the voice conditioning once, before the session starts, so that each chunk later needs
    // only its text. This work, and errors from it, fall on the calling thread.
    PocketTtsModelStore& store = requireStore();
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSession::Setup setup;
    setup.constants = store.constants();
    setup.condModel = store.condStep();
    const bool hasPrefill = store.hasCondPrefill();
    setup.stepModel = store.flowlmStep();
    setup.flowModel = store.flowDecoder();
    setup.mimiModel = store.mimiDecoder();
    setup.condLayerKeys = present(store.condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    setup.condPrefillLayerKeys = store.condPrefillLayerKeys();
    // Same rule as in collectModels: without both model and keys, the cond model takes the prefill
    // slot and the flag stays false.
    setup.useCondPrefill = hasPrefill && setup.condPrefillLayerKeys.has_value();
    setup.condPrefillModel = setup.useCondPrefill ? store.condPrefill() : setup.condModel;
    setup.flowlmLayerKeys = present(store.flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    setup.mimiKeys = present(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store.repoDir();

    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.rng = SeededRNG(seed ? *seed : SeededRNG::randomSeed());

    // The layer count and the split of keys and values are read from the model's own key names, so
    // the cache built below matches the model that will fill it.
    const auto layers = std::int64_t(setup.condLayerKeys->cacheKeys.size());
    const bool split = setup.condLayerKeys->vCacheKeys.has_value();
    KVCacheState state = voiceData.cacheSnapshot ? kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, split)
                                                 : emptyKVCacheState(layers, split);
    conditionVoice(voiceData, setup.constants->bosBeforeVoice, state, *setup.condModel, *setup.condLayerKeys,
                   *setup.condPrefillModel, setup.condPrefillLayerKeys, setup.useCondPrefill);
    // Logged before the state is moved into the setup. The first layer's position stands for all
    // of them, and a state without layers logs 0.
    logger().info("Session voice prefill at position " +
                  std::to_string(state.positions.empty() ? 0 : std::int64_t(state.positions.front().value(0))));
    setup.voiceKVSnapshot = std::move(state);
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    // The session takes over the whole setup before start launches the worker, which reads it
    // without a lock; nothing in the setup may be filled in after this.
    auto session = std::make_unique<PocketTtsSession>(std::move(setup));
    session->start();
    return session;
}

std::unique_ptr<PocketTtsSession> Synth::makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                          std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                          std::int64_t maxTokensPerChunk) {
    // Having stateModels set is what sends generateChunk down the stateful path. The voice data is
    // only stored here; the worker turns it into a snapshot at the first chunk, so errors in it
    // arrive through the frame channel and not from this call.
    PocketTtsModelStore& store = requireStore();
    PocketTtsSession::Setup setup;
    setup.constants = store.constants();
    setup.stateModels = present(store.stateModels(), "PocketTTS state models not loaded");
    setup.mimiModel = store.mimiDecoder();
    setup.mimiKeys = present(store.mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store.repoDir();
    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.rng = SeededRNG(seed ? *seed : SeededRNG::randomSeed());
    setup.stateVoiceData = voiceData;
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = maxTokensPerChunk;
    auto session = std::make_unique<PocketTtsSession>(std::move(setup));
    session->start();
    return session;
}

namespace {
const AppLogger& sessionLogger() {
    // Built on the first call. The language runs this initialization once even when several
    // session threads arrive together.
    static const AppLogger instance("PocketTtsSession");
    return instance;
}
}  // namespace

PocketTtsSession::PocketTtsSession(Setup setup) : setup_(std::move(setup)) {}

// The worker uses this object's members, so it has to be joined before they are destroyed.
PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::start() {
    std::lock_guard lock(taskMutex_);
    // A second start while a worker is attached does nothing, so two threads never consume the
    // same queue.
    if (worker_.joinable()) return;
    worker_ = std::jthread([this](std::stop_token stop) { generateLoop(stop); });
}

void PocketTtsSession::enqueue(const std::string& text) {
    {
        std::lock_guard lock(textMutex_);
        // Text that arrives after finish, cancel or the end of the loop is dropped silently.
        if (textClosed_) return;
        texts_.push_back(text);
    }
    textAvailable_.notify_all();
}

// Only closes the queue to new text. What is already queued is still generated, and the worker
// ends the channel once the queue is empty.
void PocketTtsSession::finish() {
    {
        std::lock_guard lock(textMutex_);
        textClosed_ = true;
    }
    textAvailable_.notify_all();
}

// Closes the queue, stops and joins the worker, then ends the channel. textMutex_ is released
// before the join because the worker takes it in nextText and again when its loop ends; holding it
// here would deadlock. taskMutex_ stays held, so concurrent calls to cancel or start wait for the
// join.
void PocketTtsSession::cancel() {
    {
        std::lock_guard lock(textMutex_);
        textClosed_ = true;
    }
    std::lock_guard lock(taskMutex_);
    if (worker_.joinable()) {
        worker_.request_stop();
        textAvailable_.notify_all();
        worker_.join();
    }
    // Ends the channel for readers even if no worker was ever started. If the worker has already
    // ended it, this changes nothing.
    channel_->finish();
}

std::optional<PocketTtsSession::Frame> PocketTtsSession::next() { return channel_->next(); }

std::optional<std::string> PocketTtsSession::nextText(std::stop_token stop) {
    std::unique_lock lock(textMutex_);
    // Wakes for new text, for closing or for a stop request. A closed queue that still holds text
    // keeps handing it out.
    textAvailable_.wait(lock, stop, [&] { return !texts_.empty() || textClosed_; });
    // A stop takes precedence over queued text. Without one, an empty queue at this point means
    // that it was closed, and nullopt ends the loop.
    if (stop.stop_requested() || texts_.empty()) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
}

void PocketTtsSession::generateLoop(std::stop_token stop) {
    // However the loop ends, no further text is taken.
    struct CloseQueue {
        // A guard object does this so that the early return after a failure and an exception
        // outside the inner try close the queue as well.
        PocketTtsSession& session;
        ~CloseQueue() {
            std::lock_guard lock(session.textMutex_);
            session.textClosed_ = true;
        }
    } closeQueue{*this};
    std::int64_t utterance = 0;
    while (auto text = nextText(stop)) {
        const std::string trimmed = text::trimWhitespaceAndNewlines(*text);
        // Blank text is skipped before the counter moves, so the texts "One", " " and "Two" get
        // the utterance indexes 0 and 1.
        if (trimmed.empty()) continue;
        const auto chunks = Synth::chunkTextWithMetadata(trimmed, setup_.constants->tokenizer, setup_.maxTokensPerChunk,
                                                         setup_.language);
        sessionLogger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            // Leaves only the chunk loop; nextText then sees the same stop and returns nullopt, so
            // the channel is finished below in the normal way.
            if (stop.stop_requested()) break;
            try {
                generateChunk(stop, chunks[i].text, chunks[i].isMidSentence, std::int64_t(i),
                              std::int64_t(chunks.size()), utterance);
            } catch (...) {
                // One failed chunk ends the whole session: frames already queued are still
                // delivered, then the reader gets this error, and the remaining texts are not
                // generated.
                channel_->fail(std::current_exception());
                return;
            }
        }
        ++utterance;
    }
    channel_->finish();
}

void PocketTtsSession::generateChunk(std::stop_token stop, const std::string& text, bool isMidSentence,
                                     std::int64_t chunkIndex, std::int64_t chunkCount, std::int64_t utteranceIndex) {
    // Runs on the worker thread and works directly on setup_, whose rng and mimiState change with
    // every frame.
    Setup& s = setup_;
    if (s.stateModels) {
        generateChunkStateful(stop, text, isMidSentence, chunkIndex, chunkCount, utteranceIndex);
        return;
    }
    if (!s.condModel || !s.stepModel || !s.flowModel || !s.condLayerKeys || !s.flowlmLayerKeys || !s.voiceKVSnapshot)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto normalized = Synth::normalizeText(text, isMidSentence, s.language);
    sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
    // Normalization can leave nothing to say; the tokenizer is then not called and the chunk is
    // conditioned with no text rows.
    const std::vector<std::int64_t> tokens =
        normalized.text.empty() ? std::vector<std::int64_t>{} : s.constants->tokenizer.encode(normalized.text);
    const auto embeddings = Synth::embedTokens(tokens, *s.constants);
    // Every chunk starts from a fresh clone of the voice-conditioned cache. Conditioning the
    // stored snapshot directly would leave this chunk's text and frames in front of the next one.
    Synth::KVCacheState state = Synth::cloneKVCacheState(*s.voiceKVSnapshot);
    Synth::conditionText(embeddings, state, *s.condModel, *s.condLayerKeys,
                         s.condPrefillModel ? *s.condPrefillModel : *s.condModel, s.condPrefillLayerKeys,
                         s.useCondPrefill);
    const FrameModels models{*s.stepModel, *s.flowModel, *s.mimiModel, *s.flowlmLayerKeys, s.mimiKeys};
    // rng and mimiState are passed by reference and so carry on over chunks and utterances, unlike
    // the cloned cache.
    runChunkFrames(stop, state, text, normalized.framesAfterEos, *s.constants, s.bosEmb, models, s.temperature, s.rng,
                   s.mimiState, {chunkIndex, chunkCount, utteranceIndex}, *channel_, [chunkIndex](std::int64_t step) {
                       sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " +
                                            std::to_string(step));
                   });
}

}  // namespace brookvoice

namespace brookvoice {

// Creates the engine at first use and keeps it for the session. generateChunkStateful calls it on
// the worker thread, so no lock is taken.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_) return *stateEngine_;
    if (!setup_.stateModels) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*setup_.stateModels, pocket_tts::transformerLayers(setup_.language));
    return *stateEngine_;
}

// Builds the voice's starting state once and reuses it for every later chunk. It comes from a
// shipped cache snapshot, from a zeroed engine if there is no prompt, or from running the prompt
// through the engine. The last two overwrite the engine's state, so the caller must reset the
// engine afterwards.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!setup_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *setup_.stateVoiceData;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, pocket_tts::transformerLayers(setup_.language));
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        if (!setup_.constants->bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "(Brookvoice #592 fix).");
        // Each prompt row is 1024 values, so a promptLength of 4 needs at least 4096. The check
        // comes before the iterator arithmetic below, which would otherwise run past the end of
        // the prompt.
        if (std::int64_t(voice.audioPrompt.size()) < voice.promptLength * 1024)
            throw PocketTTSError::processingFailed("voice prompt holds fewer than " + std::to_string(voice.promptLength) +
                                                   " rows");
        // The bosBeforeVoice values go in front of the prompt rows, which is why prefill is told
        // one token more than promptLength: 4 rows make 5 tokens.
        std::vector<float> conditioning(*setup_.constants->bosBeforeVoice);
        conditioning.insert(conditioning.end(), voice.audioPrompt.begin(),
                            voice.audioPrompt.begin() + voice.promptLength * 1024);
        // Prefill continues from the engine's current position, so the state is cleared first to
        // put the voice at the start of the cache.
        engine.resetToZero();
        engine.prefill(conditioning, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    // Stored only once complete; if a step above throws, the member stays empty.
    stateVoiceSnapshot_ = std::move(snapshot);
    sessionLogger().info("Session state voice snapshot ready at position " +
                         std::to_string(std::int64_t(stateVoiceSnapshot_->position)));
    return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateChunkStateful(std::stop_token stop, const std::string& text, bool isMidSentence,
                                             std::int64_t chunkIndex, std::int64_t chunkCount,
                                             std::int64_t utteranceIndex) {
    Setup& s = setup_;
    // The engine comes first because building the snapshot may need it.
    PocketTtsStateEngine& engine = stateEngine();
    const auto& snapshot = stateVoiceFp16Snapshot(engine);
    const auto normalized = Synth::normalizeText(text, isMidSentence, s.language);
    sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text + "'");
    const std::vector<std::int64_t> tokens =
        normalized.text.empty() ? std::vector<std::int64_t>{} : s.constants->tokenizer.encode(normalized.text);
    std::vector<float> flat;
    // The embedding rows are laid end to end in token order, the flat form that prefill takes
    // together with the token count.
    for (const auto& row : Synth::embedTokens(tokens, *s.constants)) flat.insert(flat.end(), row.begin(), row.end());
    // Puts the engine back to the voice alone. Without it, the text and frames of the previous
    // chunk, or whatever building the snapshot left behind, would remain in the cache.
    engine.reset(snapshot);
    engine.prefill(flat, std::int64_t(tokens.size()));
    sessionLogger().info("State KV prefilled to position " + std::to_string(std::int64_t(engine.position())));
    const std::int64_t maxFrames = Synth::estimateMaxFrames(text);
    const std::int64_t tail = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    // The first input is the first 32 values of the BOS embedding, which must hold at least that
    // many; later inputs are the latents of the frames before.
    std::vector<float> sequence(s.constants->bosEmbedding.begin(), s.constants->bosEmbedding.begin() + 32);
    std::optional<std::int64_t> eosStep;
    for (std::int64_t step = 0; step < maxFrames; ++step) {
        if (stop.stop_requested()) return;
        // Noise is an input of the combined model and so is drawn before the end test. The step
        // that ends the chunk therefore uses up draws too, while in runChunkFrames that step
        // returns before flowDecode is reached.
        const std::vector<float> noise = Synth::drawNoise(s.temperature, s.rng);
        const auto frame = engine.generateFrame(sequence, noise);
        if (frame.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
            eosStep = step;
            sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " +
                                 std::to_string(step));
        }
        // Same rule as in runChunkFrames: the step that reaches the limit has been computed but
        // yields no audio.
        if (eosStep && step >= *eosStep + tail) return;
        Synth::MimiState next = s.mimiState;
        std::vector<float> samples = Synth::runMimiDecoder(frame.latent, next, *s.mimiModel, s.mimiKeys);
        // Kept in the setup, so the next chunk or utterance continues from this decoder state.
        s.mimiState = std::move(next);
        channel_->yield({std::move(samples), step, chunkIndex, chunkCount, utteranceIndex});
        sequence = frame.latent;
    }
}

}  // namespace brookvoice
