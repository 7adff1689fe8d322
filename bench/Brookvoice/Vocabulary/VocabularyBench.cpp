// Custom vocabulary at scale.
//
//   vocabulary_bench --benchmark_filter=Search    BK-tree search over 100,000
//       terms against the linear search that computes the same edit distance
//       for every term: at the radius cap (3) for words long enough to reach
//       it, and for spoken words at the radius the candidate search gives
//       each. Both give the same terms for every query; the program stops if
//       they do not.
//   vocabulary_bench --benchmark_filter=Candidates   the rescorer's candidate
//       search for one word and its neighbours, linear and over the tree.
//   vocabulary_bench --benchmark_filter=Rescore   the term-centric pass over a
//       one-hour transcript (about 10,000 words, 45,000 CTC frames at 80 ms)
//       with 1,000 terms, on the calling thread.
//
// Terms are made-up names built from syllables; transcripts are common
// spoken English in its usual proportions, every hundredth word a mis-heard
// term. The synthetic CTC frames spell each spoken word letter by letter, so
// a word spelt close to a term is often replaced by it too: the replacement
// count says how much acoustic checking the pass did, not how good it is.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "Brookvoice/Vocabulary/BKTree.h"
#include "Brookvoice/Vocabulary/CharacterCodes.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Vocabulary/VocabularyRescorer.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

const std::string kMark = "\xE2\x96\x81";

// Common words of spoken English, most frequent first.
const std::vector<std::string> kLexicon = {
    "the", "i", "you", "and", "to", "a", "it", "that", "of", "we", "is", "in", "so", "this", "know", "yeah", "like",
    "just", "do", "what", "they", "think", "have", "but", "be", "on", "not", "for", "was", "right", "there", "can",
    "with", "are", "it's", "if", "gonna", "get", "all", "one", "go", "about", "okay", "at", "how", "or", "would",
    "then", "people", "me", "because", "really", "going", "my", "want", "see", "them", "some", "time", "more",
    "out", "need", "could", "now", "good", "mean", "kind", "make", "which", "when", "also", "work", "actually",
    "yes", "up", "where", "those", "other", "thing", "things", "maybe", "team", "week", "next", "first", "look",
    "still", "very", "call", "data", "point", "sure", "probably", "said", "different", "much", "something",
    "meeting", "question", "customer", "project", "release", "review", "update", "number", "plan", "issue",
    "feature", "design", "because", "should", "already", "budget", "launch", "today", "tomorrow", "monday",
    "friday", "quarter", "product", "service", "version", "testing", "server", "deadline", "morning", "around",
    "before", "after", "again", "everyone", "someone", "anything", "nothing", "together", "problem", "answer",
    "report", "numbers", "market", "sales", "support", "manager", "office", "screen", "share", "slide", "email",
    "message", "document", "decision", "priority", "roadmap", "sprint", "ticket", "backlog", "client", "contract",
    "invoice", "pricing", "revenue", "growth", "hiring", "onboarding", "feedback", "analysis", "results",
    "performance", "security", "database", "network", "mobile", "desktop", "browser", "platform", "partner"};

std::string pseudoWord(std::mt19937& random, int syllables) {
    static const std::string consonants = "bcdfghjklmnprstvz", vowels = "aeiou";
    std::string word;
    for (int s = 0; s < syllables; ++s) {
        word += consonants[random() % consonants.size()];
        word += vowels[random() % vowels.size()];
        if (random() % 3 == 0) word += consonants[random() % consonants.size()];
    }
    return word;
}

std::string mishear(std::mt19937& random, std::string word, int edits) {
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int e = 0; e < edits && !word.empty(); ++e) {
        const std::size_t at = random() % word.size();
        switch (random() % 3) {
            case 0: word[at] = letters[random() % letters.size()]; break;
            case 1: word.erase(at, 1); break;
            default: word.insert(at, 1, letters[random() % letters.size()]); break;
        }
    }
    return word;
}

// --- Candidate search --------------------------------------------------------

struct SearchSetup {
    std::vector<CustomVocabularyTerm> terms;
    std::vector<CharacterCodes::Codes> termCodes;
    std::unique_ptr<BKTree> tree;
    std::unique_ptr<VocabularyRescorer> rescorer;
    // At the cap of the search radius: words long enough for it.
    std::vector<std::string> longQueries;
    // Transcript words in their spoken proportions, each with the radius the
    // candidate search gives it, and the three words that follow it.
    std::vector<std::pair<std::string, std::int64_t>> spokenQueries;
    std::vector<std::vector<std::string>> following;
    // The similarity floor of a 100,000-term vocabulary.
    static constexpr float minSimilarity = 0.6f;

    SearchSetup() {
        std::mt19937 random(42);
        CharacterCodes characters;
        for (int i = 0; i < 100000; ++i) {
            auto text = pseudoWord(random, 2 + static_cast<int>(random() % 3));
            text[0] = static_cast<char>(std::toupper(text[0]));
            terms.emplace_back(text);
            termCodes.push_back(characters.add(terms.back().textLowercased));
        }
        tree = std::make_unique<BKTree>(terms);
        rescorer = std::make_unique<VocabularyRescorer>(CtcKeywordSpotter(CtcModels{}, 0), CustomVocabularyContext(terms),
                                                        nullptr, VocabularyRescorer::Config{});
        std::vector<double> weights;
        for (std::size_t r = 0; r < kLexicon.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
        std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
        auto misheardTerm = [&](int edits) { return mishear(random, terms[random() % terms.size()].textLowercased, edits); };
        for (int q = 0; q < 400; ++q) {
            std::string query;
            do {
                query = q % 4 == 0 ? misheardTerm(1 + q % 3) : kLexicon[random() % kLexicon.size()];
            } while (query.size() < 6);
            longQueries.push_back(query);

            const std::string word = q % 25 == 0 ? misheardTerm(1) : kLexicon[pick(random)];
            const float spread = 1.0f - minSimilarity;
            const auto radius = std::min<std::int64_t>(
                ContextBiasingConstants::bkTreeMaxDistance,
                static_cast<std::int64_t>(spread * static_cast<float>(std::max<std::size_t>(word.size(), 3))));
            spokenQueries.emplace_back(word, radius);
            following.push_back({kLexicon[pick(random)], kLexicon[pick(random)], kLexicon[pick(random)]});
        }
    }

    std::vector<std::string> linear(const std::string& query, std::int64_t radius) const {
        CharacterCodes characters;
        const auto codes = characters.add(query);
        std::vector<std::string> found;
        for (std::size_t i = 0; i < terms.size(); ++i)
            if (static_cast<std::int64_t>(editDistance(codes, termCodes[i])) <= radius) found.push_back(terms[i].text);
        return found;
    }
    std::vector<std::string> indexed(const std::string& query, std::int64_t radius) const {
        std::vector<std::string> found;
        for (const auto& result : tree->search(query, radius)) found.push_back(result.term.text);
        return found;
    }
};

const SearchSetup& searchSetup() {
    static const SearchSetup setup = [] {
        SearchSetup s;
        std::size_t matches = 0;
        auto check = [&](const std::string& query, std::int64_t radius) {
            auto a = s.linear(query, radius), b = s.indexed(query, radius);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b) {
                std::fprintf(stderr, "BK-tree and linear search differ for '%s'\n", query.c_str());
                std::exit(1);
            }
            matches += a.size();
        };
        for (const auto& query : s.longQueries) check(query, ContextBiasingConstants::bkTreeMaxDistance);
        for (const auto& [query, radius] : s.spokenQueries) check(query, radius);
        std::fprintf(stderr, "%zu searches, %zu terms found, identical results\n",
                     s.longQueries.size() + s.spokenQueries.size(), matches);
        return s;
    }();
    return setup;
}

// Every query at the cap of the radius (3).
void SearchAtCapLinear(benchmark::State& state) {
    const auto& s = searchSetup();
    std::size_t q = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.linear(s.longQueries[q++ % s.longQueries.size()], ContextBiasingConstants::bkTreeMaxDistance));
    state.SetLabel("per query, 100,000 terms");
}
BENCHMARK(SearchAtCapLinear)->Unit(benchmark::kMicrosecond);

void SearchAtCapBKTree(benchmark::State& state) {
    const auto& s = searchSetup();
    std::size_t q = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.indexed(s.longQueries[q++ % s.longQueries.size()], ContextBiasingConstants::bkTreeMaxDistance));
    state.SetLabel("per query, 100,000 terms");
}
BENCHMARK(SearchAtCapBKTree)->Unit(benchmark::kMicrosecond);

// Spoken words, each at the radius the candidate search gives it.
void SearchSpokenLinear(benchmark::State& state) {
    const auto& s = searchSetup();
    std::size_t q = 0;
    for (auto _ : state) {
        const auto& [query, radius] = s.spokenQueries[q++ % s.spokenQueries.size()];
        benchmark::DoNotOptimize(s.linear(query, radius));
    }
    state.SetLabel("per query, 100,000 terms");
}
BENCHMARK(SearchSpokenLinear)->Unit(benchmark::kMicrosecond);

void SearchSpokenBKTree(benchmark::State& state) {
    const auto& s = searchSetup();
    std::size_t q = 0;
    for (auto _ : state) {
        const auto& [query, radius] = s.spokenQueries[q++ % s.spokenQueries.size()];
        benchmark::DoNotOptimize(s.indexed(query, radius));
    }
    state.SetLabel("per query, 100,000 terms");
}
BENCHMARK(SearchSpokenBKTree)->Unit(benchmark::kMicrosecond);

// The rescorer's candidate search for a spoken word and its three
// neighbours: every term scanned, or the tree's word, run and phrase queries.
void Candidates(benchmark::State& state, bool tree) {
    auto& s = const_cast<SearchSetup&>(searchSetup());
    s.rescorer->useBKTree = tree;
    if (tree && !s.rescorer->bkTree) s.rescorer->bkTree = std::make_shared<BKTree>(s.terms);
    std::size_t q = 0;
    for (auto _ : state) {
        const std::size_t i = q++ % s.spokenQueries.size();
        benchmark::DoNotOptimize(s.rescorer->findCandidateTermsForWord(s.spokenQueries[i].first, s.following[i],
                                                                      SearchSetup::minSimilarity, std::nullopt));
    }
    state.SetLabel("per word, 100,000 terms");
}
BENCHMARK_CAPTURE(Candidates, Linear, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Candidates, BKTree, true)->Unit(benchmark::kMillisecond);

// --- Rescoring an hour -----------------------------------------------------

struct RescoreSetup {
    static constexpr double frameDuration = 0.08;
    fs::path folder;
    std::unique_ptr<VocabularyRescorer> rescorer;
    std::vector<WordTiming> words;
    LogProbMatrix logProbs;
    std::string transcript;

    RescoreSetup() {
        std::mt19937 random(7);
        // A tokenizer over single letters and the apostrophe.
        folder = fs::temp_directory_path() / ("vocabulary-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        nlohmann::json vocab = {{"<unk>", 0}, {kMark, 1}, {"'", 2}};
        for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 3 + (c - 'a');
        const std::int64_t blank = 3 + 26;
        std::ofstream(folder / "tokenizer.json")
            << nlohmann::json({{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}});
        auto tokenizer = CtcTokenizer::load(folder);

        std::vector<CustomVocabularyTerm> terms;
        for (int i = 0; i < 1000; ++i) {
            auto text = pseudoWord(random, 2 + static_cast<int>(random() % 3));
            text[0] = static_cast<char>(std::toupper(text[0]));
            terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer->encode(text));
        }

        // Words in Zipf proportions until an hour is spoken; every hundredth
        // is a term the recogniser mis-heard. Each word's letters take one
        // CTC frame each, followed by a blank frame.
        std::vector<double> weights;
        for (std::size_t r = 0; r < kLexicon.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 1));
        std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
        const float rest = std::log(0.1f / static_cast<float>(blank));
        auto frame = [&](std::int64_t id) {
            std::vector<float> row(static_cast<std::size_t>(blank + 1), rest);
            row[static_cast<std::size_t>(id)] = std::log(0.9f);
            logProbs.push_back(std::move(row));
        };
        for (int w = 0; static_cast<double>(logProbs.size()) * frameDuration < 3600.0; ++w) {
            std::string spoken = kLexicon[pick(random)], heard = spoken;
            if (w % 100 == 50) {
                spoken = terms[random() % terms.size()].text;
                heard = mishear(random, spoken, 1);
            }
            const double start = static_cast<double>(logProbs.size()) * frameDuration;
            for (auto id : tokenizer->encodeWithoutBoundary(spoken)) frame(id);
            words.push_back({heard, start, static_cast<double>(logProbs.size()) * frameDuration});
            frame(blank);
            transcript += (w ? " " : "") + heard;
        }
        rescorer = std::make_unique<VocabularyRescorer>(CtcKeywordSpotter(CtcModels{}, blank),
                                                        CustomVocabularyContext(std::move(terms)), tokenizer,
                                                        VocabularyRescorer::Config{});
    }
    ~RescoreSetup() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void RescoreOneHour(benchmark::State& state) {
    static const RescoreSetup s;
    const auto size = ContextBiasingConstants::rescorerConfig(1000);
    std::size_t replaced = 0;
    for (auto _ : state) {
        const auto output = s.rescorer->rescoreWithConstrainedCTCTermCentric(s.transcript, s.words, s.logProbs,
                                                                             RescoreSetup::frameDuration, size.cbw, 0.5,
                                                                             size.minSimilarity);
        replaced = output.replacements.size();
        benchmark::DoNotOptimize(output);
    }
    state.SetLabel(std::to_string(s.words.size()) + " words, " + std::to_string(s.logProbs.size()) +
                   " frames, 1,000 terms, " + std::to_string(replaced) + " replacements");
}
BENCHMARK(RescoreOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
