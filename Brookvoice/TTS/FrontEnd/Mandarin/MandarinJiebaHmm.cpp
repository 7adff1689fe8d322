/*
 * Splits a run of characters into words by giving each one of four states and finding the
 * best-scoring sequence with the Viterbi algorithm. A forward pass stores the best score and
 * predecessor per state, a backward pass recovers the states, and a last pass cuts the run where
 * they close a word.
 */
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmm.h"

#include <array>
#include <limits>

#include "Brookvoice/Foundation/TextUnits.h"

namespace brookvoice {

namespace {

// These values index the score tables, so their order must match the tables' layout. E closes the
// open word and S is a word by itself.
constexpr int B = 0, M = 1, E = 2, S = 3;

// The states that may stand at the previous character, in the order tried.
constexpr std::array<std::array<int, 2>, 4> allowedPredecessors = {{{E, S}, {M, B}, {B, M}, {S, E}}};

}  // namespace

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view run) const {
    const std::vector<std::string_view> chars = text::clusters(run);
    const std::size_t n = chars.size();
    if (n == 0) return {};
    if (n == 1) return {std::string(chars[0])};

    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    // The same score for all four states, so an unlisted character is placed by the transitions
    // and its neighbours alone.
    const MandarinJiebaHmmTables::Scores unknown = {MandarinJiebaHmmTables::unknownCharLogProb,
                                                    MandarinJiebaHmmTables::unknownCharLogProb,
                                                    MandarinJiebaHmmTables::unknownCharLogProb,
                                                    MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::string_view character) -> const MandarinJiebaHmmTables::Scores& {
        const auto found = tables_.emit().find(text::composed(character));
        return found != tables_.emit().end() ? found->second : unknown;
    };

    std::vector<std::array<double, 4>> score(n);
    std::vector<std::array<int, 4>> back(n);
    for (auto& row : score) row.fill(minusInfinity);
    for (auto& row : back) row.fill(0);

    const auto& first = emission(chars[0]);
    for (int s = 0; s < 4; ++s) back[0][static_cast<std::size_t>(s)] = s;
    // A run can only open with B or S; M and E stay at minus infinity.
    score[0][B] = tables_.start()[B] + first[B];
    score[0][S] = tables_.start()[S] + first[S];

    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emission(chars[t]);
        for (int s = 0; s < 4; ++s) {
            const auto& predecessors = allowedPredecessors[static_cast<std::size_t>(s)];
            double best = minusInfinity;
            int bestState = predecessors[0];
            for (int p : predecessors) {
                // Scores are logarithms, so they are added where probabilities would be
                // multiplied.
                const double candidate = e[static_cast<std::size_t>(s)] +
                                         (score[t - 1][static_cast<std::size_t>(p)] +
                                          tables_.trans()[static_cast<std::size_t>(p)][static_cast<std::size_t>(s)]);
                // On a tie, the predecessor listed first stays.
                if (candidate > best) {
                    best = candidate;
                    bestState = p;
                }
            }
            score[t][static_cast<std::size_t>(s)] = best;
            back[t][static_cast<std::size_t>(s)] = bestState;
        }
    }

    std::vector<int> states(n);
    // Only E and S may come last, so the final word is closed; a tie goes to E.
    states[n - 1] = score[n - 1][S] > score[n - 1][E] ? S : E;
    for (std::size_t t = n - 1; t >= 1; --t) states[t - 1] = back[t][static_cast<std::size_t>(states[t])];

    std::vector<std::string> words;
    std::size_t wordStart = 0;
    const auto textBetween = [&](std::size_t from, std::size_t to) {
        // The clusters are views into run, so pointer differences are byte offsets. Two three-byte
        // characters give begin 0 and end 6.
        const std::size_t begin = static_cast<std::size_t>(chars[from].data() - run.data());
        const std::size_t end = static_cast<std::size_t>(chars[to].data() - run.data()) + chars[to].size();
        return std::string(run.substr(begin, end - begin));
    };
    // States B, M, E, S give two words: the first three characters and the fourth.
    for (std::size_t t = 0; t < n; ++t) {
        if (states[t] == E) {
            words.push_back(textBetween(wordStart, t));
            wordStart = t + 1;
        } else if (states[t] == S) {
            words.push_back(textBetween(t, t));
            wordStart = t + 1;
        }
    }
    return words;
}

}  // namespace brookvoice
