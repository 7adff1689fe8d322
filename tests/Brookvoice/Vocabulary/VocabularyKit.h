#pragma once
// Shared pieces of the custom-vocabulary tests: synthetic CTC
// log-probability matrices with known answers, a tiny generated CTC model
// pair that honours the spotter's feature contract, and BPE tokenizer files
// whose merges build chosen pieces.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Brookvoice/Vocabulary/CtcDPAlgorithm.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"

namespace vocabtest {

// U+2581, the word mark of vocabulary pieces.
using asrtest::M;

// T frames over V entries: frame t gives ids[t] the probability `p` and
// shares the rest equally among the other entries (natural logarithms).
brookvoice::LogProbMatrix spikes(std::int64_t V, const std::vector<std::int64_t>& ids, float p = 0.9f);
// One frame from probabilities.
std::vector<float> logs(const std::vector<float>& probabilities);

enum class HeadOutput { raw3, raw4, logSoftmaxOnly, none, rank2 };

// The tiny CTC pair. The mel model averages every 1280 samples of its
// 240,000-sample input (188 frames); the encoder reads a frame's clock
// (sample value = frame number × 1e-4, see asrtest::clockAudio), looks the
// frame up in `frameTokens` (blank elsewhere) and gives that token a logit
// of `logit` and every other entry 0.
struct CtcPairSpec {
    std::int64_t pieces = 8;  // ids 0 ... pieces - 1; the blank is `pieces`
    std::map<std::int64_t, std::int64_t> frameTokens;
    HeadOutput output = HeadOutput::raw3;
    bool float16Audio = false;
    bool rankOneAudio = false;
    bool melLength = true;
    float logit = 8.0f;
};
void writeCtcModels(const std::filesystem::path& folder, const CtcPairSpec& spec);

// "vocab.json": id = position in `pieces`.
void writeVocabJson(const std::filesystem::path& folder, const std::vector<std::string>& pieces);
// "tokenizer.json" of a BPE model whose vocabulary is `pieces` (id =
// position) and whose merges build every piece from its characters, left to
// right, in piece order.
void writeTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& pieces);
// Both files and the model pair: a complete variant folder.
void writeCtcFolder(const std::filesystem::path& folder, const std::vector<std::string>& pieces, CtcPairSpec spec);

}  // namespace vocabtest
