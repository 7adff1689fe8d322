/*
 * Turns per-frame CTC scores into text, either by taking the best token of each frame or by a
 * prefix beam search that can add word scores from a language model. Both routes end with a list
 * of collapsed token ids, which decodeCtcTokenIds joins into pieces and textFromJoinedPieces turns
 * into spaced text. The beam search builds a fresh BeamSet per frame, in which different
 * alignments of the same prefix are summed, then sorts and prunes it to give the next frame's
 * hypotheses. The MLMultiArray overloads read a [1, T, V] layout and produce the same kind of
 * result.
 */
#include "Brookvoice/Vocabulary/CtcDecoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "Brookvoice/Vocabulary/ARPALanguageModel.h"
#include "platform/ml/MLMultiArray.h"

namespace brookvoice {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
const std::string kWordMark = "\xE2\x96\x81";

// Mixes each id with the running hash, so order matters and {1, 2} normally differs from {2, 1}.
// The map still compares whole prefixes, so a collision costs time but can't merge two hypotheses.
struct PrefixHash {
    std::size_t operator()(const std::vector<std::int64_t>& prefix) const {
        std::size_t hash = 1469598103934665603ull;
        for (auto id : prefix) {
            hash ^= static_cast<std::size_t>(id) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
        }
        return hash;
    }
};

// The hypotheses of one frame: looked up by prefix, kept in the order in
// which they were first added.
class BeamSet {
public:
    // The pointer leads into beams_ and is valid only until the next add, which may reallocate the
    // vector.
    CtcBeam* find(const std::vector<std::int64_t>& prefix) {
        const auto it = index_.find(prefix);
        return it == index_.end() ? nullptr : &beams_[it->second];
    }
    // The caller must first have checked with find that the prefix is absent: a second entry would
    // be stored, but the index would keep pointing at the first. The index is filled before the
    // move because it copies the prefix and needs the size before the push.
    void add(CtcBeam beam) {
        index_.emplace(beam.prefix, beams_.size());
        beams_.push_back(std::move(beam));
    }
    std::vector<CtcBeam>& beams() { return beams_; }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<std::int64_t>, std::size_t, PrefixHash> index_;
};

std::string joined(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& piece : pieces) word += piece;
    return word;
}

}  // namespace

float logAddExp(float a, float b) {
    // These two tests also cover a pair of negative infinities, where a - m below would be NaN.
    if (a == kMinusInfinity) return b;
    if (b == kMinusInfinity) return a;
    // Taking the larger value out keeps one exponent at 0, so very small probabilities don't
    // underflow. For a = b = -1000 the result is -1000 + ln 2, about -999.31, whereas exp(-1000)
    // alone would round to 0.
    const float m = a <= b ? b : a;
    return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const CtcVocabulary& vocabulary) {
    std::string text;
    for (auto id : tokenIds)
        if (const auto it = vocabulary.find(id); it != vocabulary.end()) text += it->second;
    return textFromJoinedPieces(text);
}

std::string textFromJoinedPieces(const std::string& text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The mark is three bytes long and is matched whole; other bytes are copied singly, which
        // leaves other multi-byte characters intact. A joined text of mark, "hello", mark, "world"
        // becomes " hello world" and is then trimmed to "hello world".
        if (text.compare(i, kWordMark.size(), kWordMark) == 0) {
            spaced += ' ';
            i += kWordMark.size();
        } else {
            spaced += text[i++];
        }
    }
    const auto first = spaced.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return spaced.substr(first, spaced.find_last_not_of(" \t") - first + 1);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    // No index equals -1, so the first frame can't be mistaken for a repeat.
    std::int64_t previous = -1;
    std::vector<std::int64_t> ids;
    for (const auto& frame : logProbs) {
        // An empty frame leaves previous as it was, so equal tokens on either side of it still
        // merge.
        if (frame.empty()) continue;
        std::int64_t best = 0;
        for (std::size_t v = 1; v < frame.size(); ++v)
            if (frame[v] > frame[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(v);
        if (best != blankId && best != previous) ids.push_back(best);
        // Blanks are remembered too, which is what separates genuine doubles: frames 5, 5, blank,
        // 5 give the ids 5, 5.
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    const auto& shape = logProbs.shape();
    if (shape.size() < 3) return {};
    const std::int64_t T = shape[1], V = shape[2];
    std::int64_t previous = -1;
    std::vector<std::int64_t> ids;
    for (std::int64_t t = 0; t < T; ++t) {
        std::int64_t best = 0;
        // Starting below every finite value with a strict comparison picks the first of equal
        // values and passes over NaN; a frame with nothing greater than negative infinity yields
        // id 0.
        double bestValue = -std::numeric_limits<double>::infinity();
        for (std::int64_t v = 0; v < V; ++v) {
            const double value = logProbs.value(t * V + v);
            if (value > bestValue) {
                bestValue = value;
                best = v;
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    if (logProbs.empty()) return {};
    const auto V = static_cast<std::int64_t>(logProbs.front().size());
    if (V == 0) return {};

    // The empty prefix starts with probability 1, all of it counted as ending in a blank, because
    // no token has been emitted yet.
    std::vector<CtcBeam> hypotheses{CtcBeam{{}, 0.0f, kMinusInfinity, 0.0f, {}, std::nullopt}};
    std::vector<std::int64_t> candidates;
    for (const auto& frame : logProbs) {
        const auto width = static_cast<std::int64_t>(frame.size());
        const float blankLP = blankId >= 0 && blankId < width ? frame[static_cast<std::size_t>(blankId)] : kMinusInfinity;
        // The best non-blank tokens of the frame, equal values in id order.
        candidates.clear();
        for (std::int64_t v = 0; v < width; ++v)
            if (v != blankId) candidates.push_back(v);
        const auto keep = static_cast<std::size_t>(
            std::clamp<std::int64_t>(tokenCandidates, 0, static_cast<std::int64_t>(candidates.size())));
        // NaN would break the strict ordering that partial_sort requires, so it ranks as negative
        // infinity.
        auto key = [&](std::int64_t v) {
            const float value = frame[static_cast<std::size_t>(v)];
            return std::isnan(value) ? kMinusInfinity : value;
        };
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                          [&](std::int64_t a, std::int64_t b) {
                              const float ka = key(a), kb = key(b);
                              if (ka != kb) return ka > kb;
                              return a < b;
                          });
        candidates.resize(keep);

        BeamSet next;
        for (const CtcBeam& beam : hypotheses) {
            // Probability of the prefix over both kinds of ending; a blank can follow either.
            const float acoustic = logAddExp(beam.pBlank, beam.pNonBlank);
            // A shorter hypothesis may already have grown into this prefix during the same frame.
            // lmScore, wordPieces and prevWord follow from the prefix alone, so merging only has
            // to add probabilities.
            if (CtcBeam* existing = next.find(beam.prefix)) {
                existing->pBlank = logAddExp(existing->pBlank, blankLP + acoustic);
            } else {
                next.add({beam.prefix, blankLP + acoustic, kMinusInfinity, beam.lmScore, beam.wordPieces, beam.prevWord});
            }
            for (const std::int64_t x : candidates) {
                const float lp = frame[static_cast<std::size_t>(x)];
                const bool repeat = !beam.prefix.empty() && beam.prefix.back() == x;
                const auto piece = vocabulary.find(x);
                const std::string pieceText = piece == vocabulary.end() ? std::string() : piece->second;

                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> previousWord = beam.prevWord;
                float delta = 0;
                if (lm) {
                    // A piece that starts with the word mark closes the word before it. With
                    // pieces "hel" and "lo" and an incoming mark plus "wor", "hello" is scored now
                    // and "wor" begins the next word. At the first word nothing is pending, so
                    // neither score nor bonus is added.
                    if (pieceText.rfind(kWordMark, 0) != 0) {
                        pieces.push_back(pieceText);
                    } else {
                        const std::string word = joined(beam.wordPieces);
                        if (!word.empty()) {
                            const std::optional<std::string_view> prev =
                                beam.prevWord ? std::optional<std::string_view>(*beam.prevWord) : std::nullopt;
                            delta = wordBonus + lmWeight * lm->score(word, prev);
                            previousWord = word;
                        }
                        const std::string rest = pieceText.substr(kWordMark.size());
                        pieces = rest.empty() ? std::vector<std::string>{} : std::vector<std::string>{rest};
                    }
                }
                std::vector<std::int64_t> extended = beam.prefix;
                extended.push_back(x);
                // A repeated token splits by ending. After a non-blank ending it collapses into
                // the same prefix; only paths that ended in a blank yield a second copy. For "a",
                // the alignment a a stays "a", while a blank a becomes "aa".
                if (repeat) {
                    if (CtcBeam* same = next.find(beam.prefix))
                        same->pNonBlank = logAddExp(same->pNonBlank, beam.pNonBlank + lp);
                    else
                        next.add({beam.prefix, kMinusInfinity, beam.pNonBlank + lp, beam.lmScore, beam.wordPieces,
                                  beam.prevWord});
                    // Only the longer prefix carries delta, since the unchanged prefix has
                    // completed no word.
                    if (CtcBeam* longer = next.find(extended))
                        longer->pNonBlank = logAddExp(longer->pNonBlank, beam.pBlank + lp);
                    else
                        next.add({std::move(extended), kMinusInfinity, beam.pBlank + lp, beam.lmScore + delta,
                                  std::move(pieces), std::move(previousWord)});
                } else {
                    if (CtcBeam* longer = next.find(extended))
                        longer->pNonBlank = logAddExp(longer->pNonBlank, acoustic + lp);
                    else
                        next.add({std::move(extended), kMinusInfinity, acoustic + lp, beam.lmScore + delta,
                                  std::move(pieces), std::move(previousWord)});
                }
            }
        }
        auto& entries = next.beams();
        // Stable sorting leaves equal totals in the order they were added, so ties are
        // deterministic. It also makes the positions in next's index stale, so next must not be
        // searched after this.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
        const auto survivors = static_cast<std::size_t>(
            std::clamp<std::int64_t>(beamWidth, 0, static_cast<std::int64_t>(entries.size())));
        entries.resize(survivors);
        hypotheses = std::move(entries);
        if (hypotheses.empty()) return {};
    }

    // The last word has no following word mark to close it, so it is scored here. This can change
    // the ranking left by the final sort, hence the fresh search for the best total below.
    if (lm) {
        for (CtcBeam& beam : hypotheses) {
            const std::string word = joined(beam.wordPieces);
            if (word.empty()) continue;
            const std::optional<std::string_view> prev =
                beam.prevWord ? std::optional<std::string_view>(*beam.prevWord) : std::nullopt;
            beam.lmScore += wordBonus + lmWeight * lm->score(word, prev);
        }
    }
    if (hypotheses.empty()) return {};
    const CtcBeam* best = &hypotheses.front();
    for (const CtcBeam& beam : hypotheses)
        if (beam.total() > best->total()) best = &beam;
    return decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
    const auto& shape = logProbs.shape();
    if (shape.size() < 3) return {};
    const std::int64_t T = shape[1], V = shape[2];
    // Negative dimensions become empty frames, for which the overload above returns an empty
    // string.
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(std::max<std::int64_t>(T, 0)));
    for (std::int64_t t = 0; t < T; ++t) {
        auto& frame = frames[static_cast<std::size_t>(t)];
        frame.resize(static_cast<std::size_t>(std::max<std::int64_t>(V, 0)));
        for (std::int64_t v = 0; v < V; ++v) frame[static_cast<std::size_t>(v)] = static_cast<float>(logProbs.value(t * V + v));
    }
    return ctcBeamSearch(frames, vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace brookvoice
