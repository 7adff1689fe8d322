/*
 * Turns text into audio frames through static operations that hand their state along explicitly.
 * Text is cut into chunks, normalized and embedded; the voice and then the chunk's text are
 * conditioned into a KVCacheState. After that each frame takes one flow-LM step, one flow decoding
 * and one Mimi decoding, and its latent becomes the input of the next step. The cache starts over
 * from the voice for each chunk, while MimiState and the random generator run on across chunks.
 * The streaming, whole-text and session calls at the end put these steps together.
 */
#pragma once
// The PocketTTS synthesis operations: text preparation, the transformer's
// key-value cache and its conditioning, the flow-LM step, flow decoding and
// Mimi decoding, streaming and whole-text synthesis and session setup.
//
// Operations that need the loaded models find them in the model store bound
// to the calling thread by `withModelStore`; worker threads the operations
// start carry the store with them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsConstants.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "Brookvoice/TTS/PocketTTS/SeededRNG.h"
#include "Brookvoice/TTS/PocketTTS/SentencePieceTokenizer.h"
#include "platform/ml/MLModel.h"

namespace brookvoice {

// Forward declarations are enough for the pointers and references below, but code that destroys a
// returned unique_ptr needs the full type and so must include the session or stream header.
class PocketTtsModelStore;
class PocketTtsSession;
class PocketTtsFrameStream;
class AppLogger;

struct PocketTtsSynthesizer {
    using Model = std::shared_ptr<platform::ml::MLModel>;
    using Array = platform::ml::MLMultiArray;

    // A piece of text that is conditioned and generated on its own. isMidSentence goes to
    // normalizeText along with the text.
    struct TextChunk {
        std::string text;
        bool isMidSentence = false;
        bool operator==(const TextChunk&) const = default;
    };

    // The transformer's memory during one chunk. It is passed by reference and changes with the
    // steps, so a state that must be reused, such as a session's voice snapshot, is cloned with
    // cloneKVCacheState first.
    struct KVCacheState {
        std::vector<Array> caches;
        std::optional<std::vector<Array>> vCaches;
        std::vector<Array> positions;
    };

    // The decoder's tensors by name, carried from one frame to the next. Frames have to be decoded
    // in order, and the state is not reset between the chunks of a stream or session.
    struct MimiState {
        std::map<std::string, Array> tensors;
    };

    // frameIndex is the step within the chunk and starts again at 0 for each one, so a position in
    // the whole stream needs chunkIndex as well. Sessions set utteranceIndex; one-shot streaming
    // without a session leaves it empty.
    struct AudioFrame {
        std::vector<float> samples;
        std::int64_t frameIndex = 0;
        std::int64_t chunkIndex = 0;
        std::int64_t chunkCount = 0;
        std::optional<std::int64_t> utteranceIndex;
    };

    // audio is the WAV encoding of the same values as samples. frameCount counts the decoded
    // frames, not the samples.
    struct SynthesisResult {
        std::vector<std::uint8_t> audio;
        std::vector<float> samples;
        std::int64_t frameCount = 0;
        std::optional<std::int64_t> eosStep;
    };

    // framesAfterEos is added to extraFramesAfterDetection to give the number of frames decoded
    // from the detection step onward.
    struct NormalizedText {
        std::string text;
        std::int64_t framesAfterEos = 0;
    };

    // transformerOut is the input of flowDecode. eosLogit is compared with eosThreshold as it is,
    // without being turned into a probability.
    struct FlowLMOutput {
        Array transformerOut;
        float eosLogit = 0;
    };

    // The ambient model store of the calling thread.
    struct Context {
        static PocketTtsModelStore* modelStore();
    };

    static const AppLogger& logger();

    // Runs `operation` with `store` bound as the calling thread's model store.
    template <class F>
    static auto withModelStore(PocketTtsModelStore& store, F&& operation) -> decltype(operation()) {
        // The local binding is undone after the operation's result has been made, and also when
        // the operation throws. A stream or session returned from here outlives the binding, which
        // works because its setup has already taken what it needs from the store.
        Binding binding(&store);
        return operation();
    }

    // Text preparation.
    static const std::vector<std::string>& abbreviations();
    static const std::vector<std::string>& frenchAbbreviations();
    static std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                                        std::int64_t maxTokens, PocketTtsLanguage language);
    static std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
    static std::vector<std::string> splitOversizedSentence(const std::string& sentence,
                                                           const SentencePieceTokenizer& tokenizer,
                                                           std::int64_t maxTokens);
    static std::vector<std::string> splitAtClauseBoundaries(const std::string& text);
    static std::vector<std::string> splitAtWordBoundaries(const std::string& clause,
                                                          const SentencePieceTokenizer& tokenizer,
                                                          std::int64_t maxTokens);
    // Callers tokenize the returned text, but pass the chunk's original text to estimateMaxFrames.
    static NormalizedText normalizeText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);
    static std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                                       const PocketTtsConstantsBundle& constants);
    // The upper limit on steps for a chunk, which ends the frame loop when end of speech is not
    // detected.
    static std::int64_t estimateMaxFrames(const std::string& text);
    static Array createBosEmbedding(const std::vector<float>& bos);
    // The first input of a chunk when the flow-LM layer keys have no separate value-cache keys;
    // otherwise the BOS embedding is used through createSequenceFromLatent.
    static Array createNaNSequence();
    static Array createSequenceFromLatent(const std::vector<float>& latent);

    // The key-value cache and conditioning.
    static KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers,
                                                 bool splitKV);
    // Lets a session condition the voice once and start each chunk from that result.
    static KVCacheState cloneKVCacheState(const KVCacheState& state);
    static void addCacheInputs(std::map<std::string, Array>& inputs, const KVCacheState& state, std::int64_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider& output, KVCacheState& state,
                                    const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);
    static Array createConditioningToken(const std::vector<float>& values, std::size_t offset, std::int64_t dim);
    static Array reshapeToFlat(const Array& array, std::int64_t dim);
    static void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                               const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    static void runCondStep(const std::vector<float>& row, std::size_t offset, KVCacheState& state,
                            const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    // Builds a complete conditioned cache for one chunk, voice and text together. One-shot
    // streaming calls it for each chunk, whereas a session runs the two phases apart and repeats
    // only the text phase.
    static KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                       const std::vector<std::vector<float>>& textEmbeddings,
                                       const std::optional<std::vector<float>>& bosBeforeVoice,
                                       const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                                       const platform::ml::MLModel& prefillModel,
                                       const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
    // The text phase alone: one window run over all rows, or one cond_step
    // prediction per row (shared by prefill and sessions).
    static void conditionText(const std::vector<std::vector<float>>& textEmbeddings, KVCacheState& state,
                              const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys,
                              const platform::ml::MLModel& prefillModel,
                              const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool windowed);
    // The voice phase alone, onto `state` (shared by prefill and sessions).
    static void conditionVoice(const PocketTtsVoiceData& voiceData, const std::optional<std::vector<float>>& bosBeforeVoice,
                               KVCacheState& state, const platform::ml::MLModel& model,
                               const PocketTtsLayerKeys& layerKeys, const platform::ml::MLModel& prefillModel,
                               const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool windowed);

    // One frame.
    static FlowLMOutput runFlowLMStep(const Array& sequence, const Array& bosEmb, KVCacheState& state,
                                      const platform::ml::MLModel& model, const PocketTtsLayerKeys& layerKeys);
    // Reads from the model directory given as root, and is called once per stream or session, not
    // per chunk.
    static MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& mimiKeys);
    // Updates state in place. The frame loops pass a copy and put it back only after the call has
    // returned.
    static std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                             const platform::ml::MLModel& model, const PocketTtsMimiKeys& mimiKeys);
    // The 32 noise values of one frame (64 bounded draws).
    static std::vector<float> drawNoise(float temperature, SeededRNG& rng);
    // Advances rng by the draws it makes, so the order of calls decides which noise a frame gets.
    static std::vector<float> flowDecode(const Array& transformerOut, float temperature,
                                         const platform::ml::MLModel& model, SeededRNG& rng);

    // Streaming, whole-text synthesis and sessions.
    static std::unique_ptr<PocketTtsFrameStream> synthesizeStreaming(const std::string& text,
                                                                     const PocketTtsVoiceData& voiceData,
                                                                     float temperature, std::optional<std::uint64_t> seed,
                                                                     std::int64_t maxTokensPerChunk,
                                                                     PocketTtsLanguage language);
    // Looks up the voice in the bound store by name and passes its data to the overload above.
    static std::unique_ptr<PocketTtsFrameStream> synthesizeStreaming(const std::string& text, const std::string& voice,
                                                                     float temperature, std::optional<std::uint64_t> seed,
                                                                     std::int64_t maxTokensPerChunk,
                                                                     PocketTtsLanguage language);
    static SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});
    // A stop request ends generation early and gives a result with the frames made so far, not an
    // exception. Errors during generation are thrown.
    static SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, std::stop_token stop = {});
    // The returned session is already started and waits for text. Without a seed a random one is
    // chosen; the generator then runs through all of the session's utterances.
    static std::unique_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);
    // A session of the stateful pipeline (placement "ane-state").
    static std::unique_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language,
                                                              std::int64_t maxTokensPerChunk);

    // Binds a store for the lifetime of the value (nesting restores the outer one).
    class Binding {
    public:
        explicit Binding(PocketTtsModelStore* store);
        ~Binding();
        // A copy would restore the previous store a second time when destroyed, so copying is
        // ruled out.
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        // The store that was bound before this one, kept so that nested bindings unwind in reverse
        // order.
        PocketTtsModelStore* previous_;
    };

    // Gives the store as a reference, so callers use it without a null test. It has to be called
    // on the thread that holds the binding, which is why the streaming and session calls fetch
    // from it before they start a worker.
    static PocketTtsModelStore& requireStore();
};

}  // namespace brookvoice
