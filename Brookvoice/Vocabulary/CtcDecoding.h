#pragma once
// Turning the per-frame output of a CTC acoustic model into text: token ids
// to text, greedy (best-path) decoding, and prefix beam search with an
// optional word-level ARPA language model.
//
// Vocabulary pieces that begin a word start with U+2581; turning pieces into
// text joins them, makes every U+2581 a space and trims spaces and tabs.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

namespace brookvoice {

struct ARPALanguageModel;

// Token id to vocabulary piece.
using CtcVocabulary = std::unordered_map<std::int64_t, std::string>;

// Pieces already joined to text: every U+2581 a space, then spaces and tabs
// trimmed at both ends.
std::string textFromJoinedPieces(const std::string& joined);

// The text of already collapsed token ids (no blanks, no merged repeats);
// ids without a piece are skipped.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const CtcVocabulary& vocabulary);

// ln(e^a + e^b), with negative infinity as the neutral value.
float logAddExp(float a, float b);

// Best path: the largest value of each frame (the first on ties), repeats
// in adjacent frames merged, blanks dropped.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);
// The same over a [1, T, V] array stored contiguously.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<std::int64_t> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    // Weighted word scores plus word bonuses so far.
    float lmScore = 0;
    // Pieces of the word being built, its word mark removed.
    std::vector<std::string> wordPieces;
    std::optional<std::string> prevWord;

    float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

// Prefix beam search over natural-log probabilities. Each frame extends
// every hypothesis by the blank and the `tokenCandidates` best tokens and
// keeps the `beamWidth` best; a language model scores each word as it
// completes. Empty input, a beam width of 0 or no candidates give "".
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace brookvoice
