// The inverse-normalisation bridge, with and without a native library in the
// process. The stand-in libraries mark each text with the function that
// handled it: "N[...]" whole text, "S[...]" sentence, "M<span>[...]" sentence
// with a span limit; an input starting with "null" gets no result.
//
// Functions are found by name in the process, and a loaded library stays, so
// the cases that need the library absent (or only the minimal one) skip when
// an earlier case in the same process loaded another one; ctest runs each
// case in its own process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Brookvoice/TTS/FrontEnd/TextNormalizer.h"

namespace {

using brookvoice::ASRResult;
using brookvoice::TextNormalizer;

bool present(const char* name) { return ::dlsym(RTLD_DEFAULT, name) != nullptr; }

void loadGlobally(const char* path) { ASSERT_NE(::dlopen(path, RTLD_NOW | RTLD_GLOBAL), nullptr) << ::dlerror(); }

TEST(TextNormalizer, WithoutTheLibraryEverythingPassesThrough) {
    if (present("nemo_normalize")) GTEST_SKIP() << "a stand-in library is already loaded in this process";
    const TextNormalizer normalizer;
    EXPECT_FALSE(normalizer.isNativeAvailable());
    for (const char* text : {"two  period  three ", "", "  a  "}) {
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 4), text);
    }
    normalizer.addRule("a", "b");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("a"));
    EXPECT_EQ(normalizer.version(), std::nullopt);
}

TEST(TextNormalizer, WithOnlyTheRequiredFunctionsSentencesUseTheWholeTextOne) {
    if (present("nemo_normalize_sentence")) GTEST_SKIP() << "the full stand-in library is already loaded";
    loadGlobally(ITN_MINIMAL_PATH);
    const TextNormalizer normalizer;
    ASSERT_TRUE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.normalizeSentence("a  b"), "N[a  b]");
    EXPECT_EQ(normalizer.normalizeSentence("a  dash b", 3), "N[a dash b]");
    normalizer.addRule("x", "y");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("x"));
    EXPECT_EQ(normalizer.version(), "standin 1.0");
}

TEST(TextNormalizer, WithTheFullLibrary) {
    if (present("nemo_normalize") && !present("nemo_normalize_sentence"))
        GTEST_SKIP() << "the minimal stand-in library is already loaded";
    loadGlobally(ITN_FULL_PATH);
    const TextNormalizer normalizer;
    ASSERT_TRUE(normalizer.isNativeAvailable());
    EXPECT_EQ(normalizer.version(), "standin 1.0");
    // Whole text: no pre-pass.
    EXPECT_EQ(normalizer.normalize("one  period"), "N[one  period]");
    // The pre-pass collapses spaces only when a piece is one of the
    // punctuation-like words, whatever its case, as a whole piece.
    const std::vector<std::pair<std::string, std::string>> sentences = {
        {"two  words", "S[two  words]"},
        {" two  PERIOD ", "S[two PERIOD]"},
        {"end  period.", "S[end  period.]"},
        {"a\tdot  b", "S[a\tdot  b]"},
        {"a  Percent", "S[a Percent]"},
        {"null", "null"},
        {"null  slash", "null slash"},
    };
    for (const auto& [input, expected] : sentences) EXPECT_EQ(normalizer.normalizeSentence(input), expected) << input;
    EXPECT_EQ(normalizer.normalizeSentence("x  hash y", 7), "M7[x hash y]");

    normalizer.clearRules();
    normalizer.addRule("first", "1st");
    normalizer.addRule("second", "2nd");
    EXPECT_EQ(normalizer.ruleCount(), 2);
    EXPECT_TRUE(normalizer.removeRule("first"));
    EXPECT_FALSE(normalizer.removeRule("first"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);

    ASRResult result;
    result.text = "null";
    result.confidence = 0.5f;
    result.tokenTimings = std::vector<brookvoice::TokenTiming>{{"a", 1, 0.0, 0.5, 0.9f}};
    result.performanceMetrics = brookvoice::ASRPerformanceMetrics{};
    result.ctcAppliedTerms = std::vector<std::string>{"t"};
    // An unchanged text keeps the result whole.
    EXPECT_EQ(normalizer.normalize(result), result);
    result.text = "hi";
    const ASRResult changed = normalizer.normalize(result);
    EXPECT_EQ(changed.text, "S[hi]");
    EXPECT_EQ(changed.confidence, 0.5f);
    EXPECT_EQ(changed.tokenTimings, result.tokenTimings);
    EXPECT_EQ(changed.ctcAppliedTerms, result.ctcAppliedTerms);
    EXPECT_EQ(changed.performanceMetrics, std::nullopt);
}

}  // namespace
