/*
 * Finds where a keyword, given as token ids, fits best in per-frame CTC log-probabilities. The
 * keyword is expanded into symbols separated by blanks, and a dynamic programme over frames and
 * symbols keeps one best path per state: its score, its start frame and the end of its last
 * non-blank symbol. fillDPTable folds those states into one column per keyword prefix.
 * ctcWordSpotMultiple reads the last column, turns its local peaks into scored spans and can merge
 * them. Working rows live within a single call, so calls share no state.
 */
#include "Brookvoice/Vocabulary/CtcDPAlgorithm.h"

#include <algorithm>

#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"

namespace brookvoice {

namespace {

constexpr float kUnreachable = CtcDPAlgorithm::unreachable;
// Cut-off for treating a score as unreachable. Log-probabilities may have been added to an
// unreachable score, so it is compared with half of kUnreachable rather than tested for equality.
constexpr float kHalf = -1.7014117e38f;

enum class SymbolKind : std::uint8_t { token, blank, wildcard };

struct Symbol {
    SymbolKind kind;
    std::int64_t id;
};

// Puts a blank before, between and after the keyword's symbols, so keyword position k sits at
// index 2k + 1 and the blank after it at 2k + 2. For ids {5, 9, 9} the result is blank 5 blank 9
// blank 9 blank, seven symbols. The collapse step in fillDPTable relies on this layout.
std::vector<Symbol> buildExpandedSequence(const std::vector<std::int64_t>& keyword) {
    std::vector<Symbol> sequence;
    sequence.reserve(keyword.size() * 2 + 1);
    for (auto id : keyword) {
        sequence.push_back({SymbolKind::blank, 0});
        if (id == ContextBiasingConstants::wildcardTokenId)
            sequence.push_back({SymbolKind::wildcard, 0});
        else
            sequence.push_back({SymbolKind::token, id});
    }
    sequence.push_back({SymbolKind::blank, 0});
    return sequence;
}

// Tells whether a path may step over the blank between twoBack and symbol. Two equal tokens may
// not, because CTC merges adjacent repeats and only a blank frame keeps them apart: in {5, 9, 9}
// the step from 5 to 9 may skip the blank, the step from 9 to 9 may not.
bool maySkip(const Symbol& symbol, const Symbol& twoBack) {
    switch (symbol.kind) {
        case SymbolKind::token:
            return twoBack.kind == SymbolKind::wildcard ||
                   (twoBack.kind == SymbolKind::token && twoBack.id != symbol.id);
        case SymbolKind::wildcard: return twoBack.kind == SymbolKind::token;
        case SymbolKind::blank: return false;
    }
    return false;
}

}  // namespace

std::int64_t CtcDPAlgorithm::nonWildcardCount(const std::vector<std::int64_t>& tokens) {
    return static_cast<std::int64_t>(
        std::count_if(tokens.begin(), tokens.end(), [](auto id) { return id != ContextBiasingConstants::wildcardTokenId; }));
}

CtcDPAlgorithm::Tables CtcDPAlgorithm::fillDPTable(std::span<const std::vector<float>> logProbs,
                                                   const std::vector<std::int64_t>& keyword, std::int64_t blankId) {
    const auto T = static_cast<std::int64_t>(logProbs.size());
    const auto N = static_cast<std::int64_t>(keyword.size());
    Tables tables;
    tables.rows = T + 1;
    tables.columns = N + 1;
    const auto cells = static_cast<std::size_t>(tables.rows * tables.columns);
    tables.dp.assign(cells, kUnreachable);
    tables.backtrack.assign(cells, 0);
    tables.lastMatch.assign(cells, 0);
    // Column 0 stands for the empty prefix, which costs nothing after any number of frames.
    for (std::int64_t t = 0; t <= T; ++t) tables.dp[static_cast<std::size_t>(t * tables.columns)] = 0;
    if (N == 0) return tables;

    const auto sequence = buildExpandedSequence(keyword);
    const auto S = static_cast<std::int64_t>(sequence.size());
    // Two rows of the working tables are enough: row t needs only row t - 1,
    // and each row is collapsed into the outputs as soon as it is complete.
    std::vector<float> previousScore(static_cast<std::size_t>(S), kUnreachable), score(static_cast<std::size_t>(S));
    std::vector<std::int64_t> previousStart(static_cast<std::size_t>(S), 0), start(static_cast<std::size_t>(S));
    std::vector<std::int64_t> previousLast(static_cast<std::size_t>(S), 0), last(static_cast<std::size_t>(S));
    previousScore[0] = 0;
    previousStart[0] = 0;

    auto collapse = [&](std::int64_t t, const std::vector<float>& rowScore, const std::vector<std::int64_t>& rowStart,
                        const std::vector<std::int64_t>& rowLast) {
        for (std::int64_t k = 0; k < N; ++k) {
            const auto tokenCell = static_cast<std::size_t>(2 * k + 1);
            const auto blankCell = static_cast<std::size_t>(2 * k + 2);
            const float blankScore = 2 * k + 2 < S ? rowScore[blankCell] : kUnreachable;
            // A prefix may end on its token or in the blanks after it; the better state wins and a
            // tie goes to the token.
            const std::size_t chosen = blankScore <= rowScore[tokenCell] ? tokenCell : blankCell;
            const auto out = static_cast<std::size_t>(t * tables.columns + k + 1);
            tables.dp[out] = rowScore[chosen];
            tables.backtrack[out] = rowStart[chosen];
            tables.lastMatch[out] = rowLast[chosen];
        }
    };
    collapse(0, previousScore, previousStart, previousLast);

    for (std::int64_t t = 1; t <= T; ++t) {
        const auto& frame = logProbs[static_cast<std::size_t>(t - 1)];
        const auto width = static_cast<std::int64_t>(frame.size());
        std::fill(score.begin(), score.end(), kUnreachable);
        std::fill(start.begin(), start.end(), 0);
        std::fill(last.begin(), last.end(), 0);
        // State 0 is free in each row and takes no blank emission. That lets the keyword begin at
        // any frame without paying for the audio before it.
        score[0] = 0;
        start[0] = t;
        for (std::int64_t s = 1; s < S; ++s) {
            const Symbol& symbol = sequence[static_cast<std::size_t>(s)];
            float emission = 0;
            switch (symbol.kind) {
                case SymbolKind::blank:
                    // A blank id outside the frame makes blanks free, whereas a token id outside
                    // it makes that token unreachable here.
                    emission = blankId >= 0 && blankId < width ? frame[static_cast<std::size_t>(blankId)] : 0.0f;
                    break;
                case SymbolKind::wildcard: emission = 0; break;
                case SymbolKind::token:
                    emission = symbol.id >= 0 && symbol.id < width ? frame[static_cast<std::size_t>(symbol.id)]
                                                                   : kUnreachable;
                    break;
            }
            const auto us = static_cast<std::size_t>(s);
            const float stay = previousScore[us];
            const float advance = previousScore[us - 1];
            float skip = kUnreachable;
            if (s >= 2 && maySkip(symbol, sequence[us - 2])) skip = previousScore[us - 2];

            enum { fromStay, fromAdvance, fromSkip } from;
            float best;
            // Staying wins a tie with advancing, and a skip must be strictly better than both. A
            // leading wildcard therefore keeps start frame 0: its state scores 0, ties with the
            // free state 0 and stays.
            if (advance <= stay) {
                best = stay;
                from = fromStay;
                if (stay < skip) {
                    best = skip;
                    from = fromSkip;
                }
            } else {
                best = advance;
                from = fromAdvance;
                if (advance < skip) {
                    best = skip;
                    from = fromSkip;
                }
            }
            if (best <= kHalf) {
                score[us] = kUnreachable;
                continue;
            }
            score[us] = emission + best;
            std::int64_t predecessorLast = 0;
            switch (from) {
                case fromAdvance:
                    // Row t consumes frame t - 1, so a path entering the first symbol now begins
                    // at that frame.
                    start[us] = s == 1 ? t - 1 : previousStart[us - 1];
                    predecessorLast = previousLast[us - 1];
                    break;
                case fromSkip:
                    start[us] = previousStart[us - 2];
                    predecessorLast = previousLast[us - 2];
                    break;
                case fromStay:
                    start[us] = previousStart[us];
                    predecessorLast = previousLast[us];
                    break;
            }
            // t is one past the frame just consumed, which makes the end exclusive. Blanks carry
            // the older value on, so they don't lengthen the span: a token on frames 3 and 4
            // followed by two blank frames ends at 5.
            last[us] = symbol.kind == SymbolKind::blank ? predecessorLast : t;
        }
        collapse(t, score, start, last);
        std::swap(previousScore, score);
        std::swap(previousStart, start);
        std::swap(previousLast, last);
    }
    return tables;
}

std::vector<CtcDPAlgorithm::Occurrence> CtcDPAlgorithm::ctcWordSpotMultiple(
    std::span<const std::vector<float>> logProbs, const std::vector<std::int64_t>& keyword, float minScore,
    bool mergeOverlap, std::int64_t blankId) {
    if (keyword.empty() || logProbs.empty()) return {};
    const auto T = static_cast<std::int64_t>(logProbs.size());
    const auto N = static_cast<std::int64_t>(keyword.size());
    if (T < N) return {};
    const Tables tables = fillDPTable(logProbs, keyword, blankId);
    const std::int64_t n = nonWildcardCount(keyword);
    // Dividing by the token count puts keywords of different lengths on one per-token scale.
    // Wildcards add no score and aren't counted; the floor of 1 avoids dividing by zero when there
    // is nothing else.
    const auto d = static_cast<float>(n >= 1 ? n : 1);
    auto normalised = [&](std::int64_t t) { return tables.score(t, N) / d; };

    std::vector<Occurrence> occurrences;
    for (std::int64_t t = N; t <= T; ++t) {
        const float current = normalised(t);
        const float previous = t > N ? normalised(t - 1) : kUnreachable;
        const float next = t < T ? normalised(t + 1) : kUnreachable;
        // On a plateau only the last row qualifies: scores -3, -1, -1, -2 report the second -1.
        // Neighbours outside N to T count as unreachable, so the first and last rows can be peaks
        // too.
        if (previous <= current && next < current && minScore <= current)
            occurrences.push_back({current, tables.start(t, N), tables.end(t, N)});
    }
    if (occurrences.empty()) {
        std::int64_t bestRow = N;
        float best = normalised(N);
        for (std::int64_t t = N + 1; t <= T; ++t) {
            // The strict comparison keeps the earliest of equal rows.
            if (normalised(t) > best) {
                best = normalised(t);
                bestRow = t;
            }
        }
        if (minScore <= best) occurrences.push_back({best, tables.start(bestRow, N), tables.end(bestRow, N)});
    }
    if (!mergeOverlap) return occurrences;

    std::stable_sort(occurrences.begin(), occurrences.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.startFrame < b.startFrame; });
    std::vector<Occurrence> merged;
    for (const auto& occurrence : occurrences) {
        // Equality merges spans that merely touch. The start comes from the better span, the end
        // from the later one: {-1, 2, 6} and {-0.5, 5, 8} become {-0.5, 5, 8}.
        if (!merged.empty() && merged.back().endFrame >= occurrence.startFrame) {
            Occurrence& lastOne = merged.back();
            const Occurrence& better = occurrence.score > lastOne.score ? occurrence : lastOne;
            // better may refer to lastOne itself. The braces build a complete temporary before the
            // assignment, so no field is read after being overwritten.
            lastOne = {better.score, better.startFrame, std::max(lastOne.endFrame, occurrence.endFrame)};
        } else {
            merged.push_back(occurrence);
        }
    }
    return merged;
}

}  // namespace brookvoice
