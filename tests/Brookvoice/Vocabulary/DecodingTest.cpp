#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "Brookvoice/Vocabulary/ARPALanguageModel.h"
#include "Brookvoice/Vocabulary/CtcDecoding.h"
#include "VocabularyKit.h"
#include "platform/ml/MLMultiArray.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::M;
using vocabtest::logs;

namespace {

constexpr float ln10 = 2.3025851f;
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Unigrams cat (-1.0, back-off -0.5), dog (-2.0), eel (-0.7, a back-off that
// is no number); bigrams (cat, dog) -0.3 and (dog, eel) -0.2 with back-off.
const std::string kModel =
    "a line before the data\n"
    "\\data\\\n"
    "ngram 1=3\n"
    "ngram 2=2\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\tcat\t-0.5\n"
    "  -2.0\tdog  \n"
    "-0.7\teel\tnotanumber\n"
    "bad\tline\n"
    "-1.5\n"
    "\n"
    "\\2-grams:\n"
    "-0.3\tcat\tdog\n"
    "-0.4\tdog\n"
    "-0.2\tdog\teel\t-0.1\textra\n"
    "\n"
    "\\3-grams:\n"
    "-0.1\tcat\tdog\teel\n"
    "\\end\\\n"
    "-9.0\tafter\n";

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

TEST(ARPALanguageModel, ReadsAHandMadeModel) {
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    for (const std::string& text : {kModel, crlf(kModel)}) {
        const auto model = ARPALanguageModel::load(dir.write("lm.arpa", text));
        ASSERT_EQ(model.unigrams.size(), 3u);
        EXPECT_FLOAT_EQ(model.unigrams.at("cat").logProb, -2.3025851f);
        EXPECT_FLOAT_EQ(model.unigrams.at("cat").backoff, -1.1512926f);
        EXPECT_EQ(model.unigrams.at("dog"), (ARPALanguageModel::Entry{-2.0f * ln10, 0.0f}));
        EXPECT_EQ(model.unigrams.at("eel").backoff, 0.0f);
        ASSERT_EQ(model.bigrams.size(), 2u);
        EXPECT_EQ(model.bigrams.at("dog").at("eel"), (ARPALanguageModel::Entry{-0.2f * ln10, -0.1f * ln10}));

        // Scores worked out by hand, back-off included.
        EXPECT_FLOAT_EQ(model.score("dog", "cat"), -0.3f * ln10);
        EXPECT_FLOAT_EQ(model.score("cat", "dog"), 0.0f + -1.0f * ln10);
        EXPECT_FLOAT_EQ(model.score("fox", "cat"), -0.5f * ln10 + -23.026f);
        EXPECT_FLOAT_EQ(model.score("eel", "cat"), -0.5f * ln10 + -0.7f * ln10);
        EXPECT_FLOAT_EQ(model.score("fox"), -23.026f);
        EXPECT_FLOAT_EQ(model.score("cat", "fox"), -1.0f * ln10);
    }
    EXPECT_EQ(log.startingWith("Skipping malformed ARPA line: ").size(), 4u);
    EXPECT_TRUE(log.contains("Skipping malformed ARPA line: bad\tline"));
    EXPECT_TRUE(log.contains("Skipping malformed ARPA line: a line before the data"));
}

// One small model in every layout the format's tools write or read: an
// n-gram's words in one field separated by a space, one tab-separated field
// per word, every field separated by spaces, and runs of both.
TEST(ARPALanguageModel, EveryLayoutOfBlanksReadsTheSameModelAndScoresByTheBackOffRule) {
    // Each record as its log10 value, its words and its back-off weight.
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> sections = {
        {"\\1-grams:",
         {{"-99", "<s>", "-0.4"}, {"-0.6", "</s>"}, {"-0.7", "the", "-0.5"}, {"-1.2", "cat", "-0.25"}, {"-1.5", "sat"}}},
        {"\\2-grams:", {{"-0.2", "<s>", "the", "-0.1"}, {"-0.7", "the", "cat", "-0.3"}, {"-0.4", "cat", "sat"}, {"-0.9", "sat", "</s>"}}},
        {"\\3-grams:", {{"-0.05", "the", "cat", "sat"}}},
    };
    // The separators: after the value, between words, before the back-off.
    const struct {
        const char* name;
        const char *afterValue, *betweenWords, *beforeBackoff;
    } layouts[] = {
        {"words in one field", "\t", " ", "\t"},
        {"tabs", "\t", "\t", "\t"},
        {"spaces", " ", " ", " "},
        {"runs of both", " \t ", "\t\t", "   "},
    };
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    std::vector<ARPALanguageModel> models;
    for (const auto& layout : layouts) {
        std::string text = "\\data\\\nngram 1=5\nngram 2=4\nngram 3=1\n";
        for (const auto& [section, records] : sections) {
            text += "\n" + section + "\n";
            for (const auto& fields : records) {
                const size_t order = section[1] - '0';
                text += fields[0] + layout.afterValue;
                for (size_t i = 1; i <= order; ++i) text += (i > 1 ? layout.betweenWords : "") + fields[i];
                if (fields.size() > order + 1) text += layout.beforeBackoff + fields.back();
                text += "\n";
            }
        }
        text += "\n\\end\\\n";
        models.push_back(ARPALanguageModel::load(dir.write("lm.arpa", text)));
        EXPECT_EQ(models.back().unigrams.size(), 5u) << layout.name;
        EXPECT_EQ(models.back().unigrams, models.front().unigrams) << layout.name;
        EXPECT_EQ(models.back().bigrams, models.front().bigrams) << layout.name;
    }
    EXPECT_TRUE(log.startingWith("Skipping malformed ARPA line: ").empty());
    const auto& a = models.front();
    ASSERT_EQ(a.bigrams.size(), 4u);
    EXPECT_EQ(a.bigrams.at("the").at("cat"), (ARPALanguageModel::Entry{-0.7f * ln10, -0.3f * ln10}));
    EXPECT_EQ(a.bigrams.at("cat").at("sat"), (ARPALanguageModel::Entry{-0.4f * ln10, 0.0f}));

    const struct {
        const char* prev;
        const char* word;
        float expected;
    } cases[] = {
        {"the", "cat", -0.7f * ln10},                 // a bigram of the file
        {"cat", "sat", -0.4f * ln10},                 // one without a back-off weight
        {"sat", "</s>", -0.9f * ln10},
        {"the", "sat", -0.5f * ln10 + -1.5f * ln10},  // back-off of "the" plus the unigram
        {"cat", "the", -0.25f * ln10 + -0.7f * ln10},
        {"sat", "cat", -1.2f * ln10},                 // "sat" has no back-off weight
        {"cat", "dog", -0.25f * ln10 + -23.026f},     // unknown word
        {"dog", "cat", -1.2f * ln10},                 // unknown previous word
        {nullptr, "the", -0.7f * ln10},               // no sentence start is added
    };
    for (const auto& c : cases) {
        const auto prev = c.prev ? std::optional<std::string_view>(c.prev) : std::nullopt;
        EXPECT_FLOAT_EQ(a.score(c.word, prev), c.expected) << (c.prev ? c.prev : "-") << " " << c.word;
    }

    // One word with nothing after it makes no bigram; blanks around the words do not matter.
    const auto odd = ARPALanguageModel::load(dir.write("odd.arpa", "\\2-grams:\n-0.2\ta\n-0.4\t a  b \t-0.5\n"));
    ASSERT_EQ(odd.bigrams.size(), 1u);
    ASSERT_EQ(odd.bigrams.at("a").size(), 1u);
    EXPECT_EQ(odd.bigrams.at("a").at("b"), (ARPALanguageModel::Entry{-0.4f * ln10, -0.5f * ln10}));
}

// A file that yields not one unigram or bigram would score every word as
// unknown: it is refused, not read as an empty model.
TEST(ARPALanguageModel, AFileWithoutAnyUnigramOrBigramIsRefused) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"a header and no records", "\\data\\\nngram 1=0\n\n\\1-grams:\n\n\\end\\\n"},
        {"no number leads a record", "\\data\\\n\\1-grams:\nthe -0.7\ncat\t-1.2\n\\end\\\n"},
        {"records too short", "\\1-grams:\n-0.7\n\\2-grams:\n-0.2 the\n"},
        {"trigrams only", "\\3-grams:\n-0.05 the cat sat\n"},
        {"not text", "\xFF\xFE\\1-grams:\n-0.7 the\n"},
    };
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    for (const auto& [name, text] : cases) {
        const auto file = dir.write("lm.arpa", text);
        try {
            ARPALanguageModel::load(file);
            ADD_FAILURE() << name;
        } catch (const ARPAError& error) {
            EXPECT_EQ(error.kind(), ARPAError::Kind::noNGrams) << name;
            EXPECT_EQ(std::string(error.what()), "No unigrams or bigrams in ARPA file: " + file.string()) << name;
            EXPECT_EQ(error.path(), file.string()) << name;
        }
    }
    // A bigram alone is a model.
    EXPECT_EQ(ARPALanguageModel::load(dir.write("lm.arpa", "\\2-grams:\n-0.2 the cat\n")).bigrams.size(), 1u);
}

TEST(ARPALanguageModel, EndsOfFilesAndUnreadableFiles) {
    testsupport::TempDir dir;
    // The last line needs no line feed; bytes that are not UTF-8 end the reading.
    const auto last = ARPALanguageModel::load(dir.write("a.arpa", "\\1-grams:\n-1\tzed"));
    EXPECT_EQ(last.unigrams.count("zed"), 1u);
    const auto cut = ARPALanguageModel::load(dir.write("b.arpa", "\\1-grams:\n-1\ta\n\xFF\xFE\n-1\tb\n"));
    EXPECT_EQ(cut.unigrams.count("a"), 1u);
    EXPECT_EQ(cut.unigrams.count("b"), 0u);

    // Far more than one read of the file.
    std::string big = "\\1-grams:\n";
    for (int i = 0; i < 30000; ++i) big += "-1.5\tword" + std::to_string(i) + "\n";
    const auto many = ARPALanguageModel::load(dir.write("big.arpa", big));
    EXPECT_EQ(many.unigrams.size(), 30000u);
    EXPECT_FLOAT_EQ(many.score("word29999"), -1.5f * ln10);

    try {
        ARPALanguageModel::load(dir / "missing.arpa");
        ADD_FAILURE();
    } catch (const ARPAError& error) {
        EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + (dir / "missing.arpa").string());
        EXPECT_EQ(error.path(), (dir / "missing.arpa").string());
    }
}

TEST(CtcDecoding, TokenIdsToText) {
    const CtcVocabulary vocabulary = {{1, M + "hel"}, {2, "lo"}, {3, M + "world"}, {4, "\t"}, {5, "\n"}};
    EXPECT_EQ(decodeCtcTokenIds({1, 2, 3}, vocabulary), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({1, 9, 2}, vocabulary), "hello");
    EXPECT_EQ(decodeCtcTokenIds({}, vocabulary), "");
    EXPECT_EQ(decodeCtcTokenIds({4, 1, 2, 4}, vocabulary), "hello");
    EXPECT_EQ(decodeCtcTokenIds({1, 2, 5}, vocabulary), "hello\n");

    EXPECT_EQ(logAddExp(minusInfinity, -2.0f), -2.0f);
    EXPECT_EQ(logAddExp(-2.0f, minusInfinity), -2.0f);
    EXPECT_EQ(logAddExp(minusInfinity, minusInfinity), minusInfinity);
    EXPECT_FLOAT_EQ(logAddExp(0.0f, 0.0f), 0.6931472f);
    EXPECT_FLOAT_EQ(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f));
}

TEST(CtcDecoding, Greedy) {
    const CtcVocabulary vocabulary = {{5, M + "a"}, {7, "b"}};
    constexpr std::int64_t V = 9, blank = 8;
    const auto frames = vocabtest::spikes(V, {5, 5, blank, 5, 7, 7});
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, blank), "a ab");  // ids 5, 5, 7
    // The first of equal values wins; an empty frame changes nothing.
    LogProbMatrix ties = {{0.0f, 0.0f}, {}, {0.0f, -1.0f}};
    EXPECT_EQ(ctcGreedyDecode(ties, {{0, "x"}, {1, "y"}}, 1), "x");

    platform::ml::MLMultiArray array({1, 6, V}, platform::ml::MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < 6; ++t)
        for (std::int64_t v = 0; v < V; ++v) array.setValueAt({0, t, v}, frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)]);
    EXPECT_EQ(ctcGreedyDecode(array, vocabulary, blank), "a ab");
    EXPECT_EQ(ctcBeamSearch(array, vocabulary, nullptr, 8, 0, 0, blank, 3), "a ab");
}

TEST(CtcDecoding, BeamSearchSumsPaths) {
    // Two frames of 0.5 blank (id 0), 0.4 id 1, 0.1 id 2: the best path is
    // empty, but the prefix [1] totals 0.56 against 0.25.
    const CtcVocabulary vocabulary = {{1, M + "one"}, {2, M + "two"}};
    const LogProbMatrix frames = {logs({0.5f, 0.4f, 0.1f}), logs({0.5f, 0.4f, 0.1f})};
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 0), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 10, 0, 0, 0, 2), "one");
    // Without a language model its weight and bonus do nothing.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 10, 9, -9, 0, 2), "one");
    // Nothing to search or nothing kept.
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 0, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 10, 0, 0, 0, 0), "");
    EXPECT_EQ(ctcBeamSearch(LogProbMatrix{}, vocabulary, nullptr, 10, 0, 0, 0, 2), "");
    EXPECT_EQ(ctcBeamSearch(LogProbMatrix{{}, {}}, vocabulary, nullptr, 10, 0, 0, 0, 2), "");
    // A blank id outside the frames: every path emits tokens, and id 0 twice
    // (0.25) is the likeliest.
    EXPECT_EQ(ctcBeamSearch(frames, {{0, M + "zero"}, {1, M + "one"}}, nullptr, 10, 0, 0, 7, 3), "zero");
}

TEST(CtcDecoding, LanguageModelScoresWordsAsTheyComplete) {
    testsupport::TempDir dir;
    // "the cat" is likely; "the hat" is not.
    const auto lm = ARPALanguageModel::load(dir.write("lm.arpa",
                                                      "\\1-grams:\n-1.0\tthe\t0\n-2.0\tcat\t0\n-2.0\that\t0\n"
                                                      "\\2-grams:\n-0.1\tthe\tcat\n-3.0\tthe\that\n"));
    const CtcVocabulary vocabulary = {{1, M + "the"}, {2, M + "c"}, {3, M + "h"}, {4, "at"}};
    // Acoustics slightly prefer "h" over "c".
    const LogProbMatrix frames = {logs({0.05f, 0.85f, 0.04f, 0.04f, 0.02f}), logs({0.1f, 0.02f, 0.4f, 0.46f, 0.02f}),
                                  logs({0.1f, 0.02f, 0.02f, 0.02f, 0.84f})};
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 8, 0, 0, 0, 4), "the hat");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 0.0f, 0.0f, 0, 4), "the hat");
    EXPECT_EQ(ctcBeamSearch(frames, vocabulary, &lm, 8, 1.0f, 0.0f, 0, 4), "the cat");
}

TEST(CtcDecoding, BeamSearchMatchesExhaustiveSearch) {
    // With room for every hypothesis the prefix search is exact: compare it
    // with the sum over every alignment on small random inputs.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(0.05f, 1.0f);
    const CtcVocabulary vocabulary = {{1, "x"}, {2, "y"}, {3, "z"}};
    int compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int T = 1 + trial % 4;
        const int V = 3 + trial % 2;
        LogProbMatrix frames;
        for (int t = 0; t < T; ++t) {
            std::vector<float> p(static_cast<std::size_t>(V));
            float sum = 0;
            for (auto& x : p) sum += (x = uniform(random));
            for (auto& x : p) x /= sum;
            frames.push_back(logs(p));
        }
        std::map<std::vector<std::int64_t>, double> totals;
        const int paths = static_cast<int>(std::pow(V, T));
        for (int code = 0; code < paths; ++code) {
            double probability = 1;
            std::vector<std::int64_t> collapsed;
            std::int64_t previous = -1;
            for (int t = 0, c = code; t < T; ++t, c /= V) {
                const int id = c % V;
                probability *= std::exp(static_cast<double>(frames[static_cast<std::size_t>(t)][static_cast<std::size_t>(id)]));
                if (id != 0 && id != previous) collapsed.push_back(id);
                previous = id;
            }
            totals[collapsed] += probability;
        }
        std::vector<std::pair<double, std::vector<std::int64_t>>> ranked;
        for (const auto& [prefix, total] : totals) ranked.emplace_back(total, prefix);
        std::sort(ranked.rbegin(), ranked.rend());
        if (ranked.size() > 1 && ranked[0].first - ranked[1].first < 1e-4) continue;  // a near tie
        const auto best = decodeCtcTokenIds(ranked[0].second, vocabulary);
        EXPECT_EQ(ctcBeamSearch(frames, vocabulary, nullptr, 1000, 0, 0, 0, V), best) << trial;
        ++compared;
    }
    EXPECT_GT(compared, 250);
}
