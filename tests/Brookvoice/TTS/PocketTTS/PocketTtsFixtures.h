#pragma once
// Tiny PocketTTS language packs for tests: a hand-made tokenizer model, a
// text-embedding table whose row i holds the value i, ready-made voices and
// six-layer TorchScript models with scripted outputs.
//
// The models make every frame readable: sample 0 is the frame's step number
// within its chunk, sample 1 the transformer cache position the step ran at,
// sample 2 the first noise value of the flow decoder, and sample 3 a count of
// Mimi decoder calls that starts at 100 (from the initial-state file). The
// flow-LM step reports end of speech from step `eosAt` on (never when < 0).
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Brookvoice/TTS/PocketTTS/PocketTtsFrameStream.h"
#include "Brookvoice/TTS/PocketTTS/PocketTtsSession.h"

namespace pockettest {

// A serialised SentencePiece model of the given pieces (text, score).
std::string tokenizerModel(const std::vector<std::pair<std::string, float>>& pieces);
// The pieces of the test packs: the marker, letters, digits, punctuation
// and a few whole words.
std::vector<std::pair<std::string, float>> packPieces();

// One tensor of a safetensors file.
struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};
std::string safetensors(const std::vector<Tensor>& tensors);
// A ready-made voice of `layers` layers with `rows` cache rows (keys hold
// 1.0, values 2.0) and the offset `offset` in every layer.
std::string voiceFile(std::int64_t layers, std::int64_t rows, std::int64_t offset);

struct PackOptions {
    std::int64_t eosAt = 2;      // end of speech from this step of each chunk
    bool split = false;          // the split key/value cache layout (ane)
    bool bosBeforeVoice = true;  // ship "bos_before_voice.bin"
    float failAtPosition = -1;   // the flow-LM step fails from this cache position on
    // The transformer models hand back one cache row instead of 512 (and
    // take either), so they cost next to nothing: for benchmarks.
    bool lightCaches = false;
};

// Writes a whole language pack (models, constants, voice "alba" with offset
// 10) into `languageRoot` (…/Models/pocket-tts/v2.1/english).
void writeLanguagePack(const std::filesystem::path& languageRoot, const PackOptions& options = {});
// The flow-LM step model alone, with its end of speech at `eosAt`.
void writeFlowLMStep(const std::filesystem::path& languageRoot, std::int64_t eosAt, bool split = false,
                     float failAtPosition = -1, bool lightCaches = false);
// The Mimi encoder: frame f of the conditioning holds audio sample f × 1920.
void writeMimiEncoder(const std::filesystem::path& bundle, bool half = false);

// The two-function stateful model "pocket_state.mlmodelc" in `languageRoot`.
// "generate" writes the step, the position and the first noise value into
// latent values 0 to 2, the state's first key into value 3 and a count of
// generate calls since the last reset into value 4 (the Mimi decoder passes
// values 3 and 4 on as samples 4 and 5). "prefill" stores its first row's
// first value as that first key when it starts at position 0.
struct StateModelOptions {
    std::int64_t eosAt = 2;
    std::string stateType = "float16";
    std::int64_t rows = 512;     // cache positions per state buffer
    bool newPosition = true;     // "prefill" reports "new_position"
    bool latentFinal = true;     // "generate" gives "latent_final"
};
void writeStateModel(const std::filesystem::path& languageRoot, const StateModelOptions& options = {});

// <cache root>/Models/pocket-tts/v2.1/english
std::filesystem::path englishRoot(const std::filesystem::path& cacheRoot);

// The error of type E that `f` throws; a std::runtime_error when it throws none.
template <class E, class F>
E caught(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    throw std::runtime_error("the expected error was not thrown");
}

// Every frame a stream or a session gives until it ends.
inline std::vector<brookvoice::PocketTtsSynthesizer::AudioFrame> drain(brookvoice::PocketTtsFrameStream& stream) {
    std::vector<brookvoice::PocketTtsSynthesizer::AudioFrame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

inline std::vector<brookvoice::PocketTtsSynthesizer::AudioFrame> drain(brookvoice::PocketTtsSession& session) {
    std::vector<brookvoice::PocketTtsSynthesizer::AudioFrame> frames;
    while (auto frame = session.next()) frames.push_back(std::move(*frame));
    return frames;
}

}  // namespace pockettest
