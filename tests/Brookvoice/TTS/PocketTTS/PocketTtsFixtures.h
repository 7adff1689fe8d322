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
#include <string>
#include <utility>
#include <vector>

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
};

// Writes a whole language pack (models, constants, voice "alba" with offset
// 10) into `languageRoot` (…/Models/pocket-tts/v2.1/english).
void writeLanguagePack(const std::filesystem::path& languageRoot, const PackOptions& options = {});
// The flow-LM step model alone, with its end of speech at `eosAt`.
void writeFlowLMStep(const std::filesystem::path& languageRoot, std::int64_t eosAt, bool split = false,
                     float failAtPosition = -1);
// The Mimi encoder: frame f of the conditioning holds audio sample f × 1920.
void writeMimiEncoder(const std::filesystem::path& bundle, bool half = false);

// <cache root>/Models/pocket-tts/v2.1/english
std::filesystem::path englishRoot(const std::filesystem::path& cacheRoot);

}  // namespace pockettest
