/*
 * Follows a custom vocabulary from its file to the terms a recogniser can use: reading JSON or the
 * line format, cleaning terms, reporting broken files, and adding CTC token ids with a model from
 * the cache. The format is chosen by the content, not the file extension. Most checks write a
 * small file to a temporary folder and compare the parsed terms, the logged warnings or the error
 * text. A further test covers the thresholds that depend on vocabulary size or on environment
 * variables, set through scopes that last for one block.
 */
#include <gtest/gtest.h>

#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Vocabulary/ContextBiasingConstants.h"
#include "Brookvoice/Vocabulary/CustomVocabularyContext.h"
#include "VocabularyKit.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using Strings = std::vector<std::string>;
using vocabtest::M;

// Covers unknown keys, missing keys, unusable terms and out-of-range numbers in a single file;
// "extra" is simply ignored.
TEST(CustomVocabulary, JsonFileWithSanitisedTermsAndDefaults) {
    testsupport::TempDir dir;
    hubtest::LogCapture log;
    const auto file = dir.write("v.json", R"(
      {"alpha": 0.7, "minTermLength": 4, "extra": true,
       "terms": [
         {"text": "Kubernetes", "weight": 2.5, "aliases": ["k8s", "\t", "kube"], "ctcTokenIds": [3, -1, 4]},
         {"text": "\t\n"},
         {"text": "Zoë", "minSimilarity": 1.7, "aliases": ["\n"]},
         {"text": "O'Neil-Smith", "minSimilarity": -0.2, "tokenIds": [1]}
       ]})");
    const auto vocabulary = CustomVocabularyContext::loadVocabularyFile(file);
    // Four terms go in and three come out: the second is only a tab and a line feed. Later terms
    // move up, so index 1 is "Zoë".
    ASSERT_EQ(vocabulary.terms.size(), 3u);
    EXPECT_FLOAT_EQ(vocabulary.alpha, 0.7f);
    EXPECT_EQ(vocabulary.minTermLength, 4);
    // The file does not set this value or the next two, so these are the defaults.
    EXPECT_FLOAT_EQ(vocabulary.minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(vocabulary.minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(vocabulary.minCombinedConfidence, 0.54f);

    const auto& k = vocabulary.terms[0];
    EXPECT_EQ(k.textLowercased, "kubernetes");
    EXPECT_EQ(k.weight, 2.5f);
    // The alias that was only a tab is gone.
    EXPECT_EQ(k.aliases, (Strings{"k8s", "kube"}));
    // Ids given in the file are taken as they are, even the negative one.
    EXPECT_EQ(k.ctcTokenIds, (std::vector<std::int64_t>{3, -1, 4}));
    EXPECT_EQ(vocabulary.terms[1].text, "Zoë");
    // Similarities are clamped to 0 to 1: 1.7 becomes 1 here and -0.2 becomes 0 below.
    EXPECT_EQ(vocabulary.terms[1].minSimilarity, 1.0f);
    // When no alias survives cleaning the list is absent, not empty.
    EXPECT_EQ(vocabulary.terms[1].aliases, std::nullopt);
    EXPECT_EQ(vocabulary.terms[2].minSimilarity, 0.0f);

    // The warning quotes the raw text, as nothing of the term would be left to show after
    // cleaning.
    EXPECT_TRUE(log.contains("Term '\t\n': contains control characters"));
    EXPECT_TRUE(log.contains("Term '\t\n' is empty after sanitization, skipping"));
    EXPECT_TRUE(log.contains("Term 'Zoë': contains diacritics - consider adding ASCII alias"));
    // Apostrophes and hyphens are ordinary in names and raise no warning.
    EXPECT_TRUE(log.startingWith("Term 'O'Neil-Smith'").empty());

    // The JSON form leaves out what a term does not have.
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("A", std::nullopt, Strings{"b"})};
    config.minSimilarity = 0.6f;
    // Both sides are parsed, so key order does not matter. The long number is the float 0.6
    // widened to double.
    EXPECT_EQ(nlohmann::json::parse(config.encode()),
              nlohmann::json::parse(R"({"minSimilarity": 0.6000000238418579, "terms": [{"aliases": ["b"], "text": "A"}]})"));
}

TEST(CustomVocabulary, Sanitising) {
    struct Case {
        std::string text, sanitized;
        Strings warnings;
    };
    // Tabs and line feeds are removed, so "a\tb\nc" becomes "abc", but the bell character and the
    // zero-width space are only reported and stay in the term. Digits raise two warnings, for
    // numbers and for unusual characters.
    const std::vector<Case> cases = {
        {"New York", "New York", {}},
        {"O'Neil-Smith", "O'Neil-Smith", {}},
        {"Zoë", "Zoë", {"contains diacritics - consider adding ASCII alias"}},
        {"R2D2", "R2D2", {"contains numbers", "contains unusual characters"}},
        {"a\tb\nc", "abc", {"contains control characters"}},
        {"a\u0007b", "a\u0007b", {"contains control characters", "contains unusual characters"}},
        {"a\u200Bb", "a\u200Bb", {"contains control characters", "contains unusual characters"}},
        {"C++", "C++", {"contains unusual characters"}},
    };
    for (const auto& c : cases) {
        const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
        // Whole lists are compared, so the order of the warnings is part of the contract.
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
}

TEST(CustomVocabulary, LineFormatAndFormatDetection) {
    testsupport::TempDir dir;
    const auto simple = CustomVocabularyContext::loadVocabularyFile(
        dir.write("v.txt", "# comment: not a term\r\n\r\nQuillbase: quill base, , Quill-Base ,  qb\n:orphan\nSolo:\n"
                           "  Harbor Point  \u2028Zed"));
    // The comment, the blank line and the line with nothing before its colon yield no term. The
    // Unicode line separator ends a line just as a line feed does, which makes "Zed" a term of its
    // own.
    ASSERT_EQ(simple.terms.size(), 4u);
    EXPECT_EQ(simple.terms[0].text, "Quillbase");
    // Aliases are split at commas and trimmed, and the blank one is dropped.
    EXPECT_EQ(simple.terms[0].aliases, (Strings{"quill base", "Quill-Base", "qb"}));
    // This format has no place for a weight, so its terms get 10.
    EXPECT_EQ(simple.terms[0].weight, 10.0f);
    EXPECT_EQ(simple.terms[1].text, "Solo");
    // A colon with nothing after it counts as having no aliases.
    EXPECT_EQ(simple.terms[1].aliases, std::nullopt);
    EXPECT_EQ(simple.terms[2].text, "Harbor Point");
    EXPECT_EQ(simple.terms[3].text, "Zed");
    EXPECT_EQ(simple.minTermLength, 3);

    // Blank files are empty vocabularies of the line format.
    EXPECT_TRUE(CustomVocabularyContext::loadVocabularyFile(dir.write("empty.txt", " \n\t ")).terms.empty());
    // A byte-order mark hides the brace: read as lines.
    const auto marked = CustomVocabularyContext::loadVocabularyFile(dir.write("bom.json", "\xEF\xBB\xBF{\"terms\": []}"));
    // Read as JSON, the same file would have given no terms at all.
    ASSERT_EQ(marked.terms.size(), 1u);
    EXPECT_EQ(marked.terms[0].weight, 10.0f);
}

TEST(CustomVocabulary, BrokenFilesGiveClearErrors) {
    testsupport::TempDir dir;
    struct Case {
        std::string content, message;
    };
    // Messages name the offending key by its path, with indexes from 0, so "terms[1].weight" is
    // the second term's weight.
    const std::vector<Case> cases = {
        {"{ \"terms\": [", "Vocabulary file is not valid JSON: "},
        {R"({"alpha": 1})", "Vocabulary file lacks the required key \"terms\""},
        {R"({"terms": {}})", "Vocabulary file key \"terms\" must be an array"},
        {R"({"terms": [{"weight": 1}]})", "Vocabulary file lacks the required key \"terms[0].text\""},
        {R"({"terms": [{"text": "a"}, {"text": "b", "weight": "heavy"}]})",
         "Vocabulary file key \"terms[1].weight\" must be a number"},
        {R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",
         "Vocabulary file key \"terms[0].tokenIds\" must be an array of integers"},
        {R"({"terms": [], "minTermLength": 2.5})", "Vocabulary file key \"minTermLength\" must be an integer"},
    };
    for (const auto& c : cases) {
        try {
            CustomVocabularyContext::loadVocabularyFile(dir.write("bad.json", c.content));
            ADD_FAILURE() << c.content;
        } catch (const CustomVocabularyError& error) {
            // Only the start of the message is compared, because the parser's own details may
            // follow it, as in the first case.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir / "missing.json"), CustomVocabularyError);
}

TEST(ContextBiasingConstants, SizeProfileAndEnvironment) {
    using C = ContextBiasingConstants;
    // Both size limits are inclusive: up to 10 terms gives 0.5, 11 to 100 gives 0.55 and more
    // gives 0.6. The second value stays at 4.5.
    EXPECT_EQ(C::rescorerConfig(10), (C::VocabSizeConfig{0.5f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(11), (C::VocabSizeConfig{0.55f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(100), (C::VocabSizeConfig{0.55f, 4.5f}));
    EXPECT_EQ(C::rescorerConfig(101), (C::VocabSizeConfig{0.6f, 4.5f}));

    {
        // With an empty scope, the values below are the fallbacks used when nothing is set.
        platform::Environment::Scope none({});
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 1);
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), 2.0f);
        EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
        EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
        EXPECT_TRUE(C::defaultSpotterRescueEnabled());
    }
    struct Case {
        std::string pivot, exponent, rescue, minSim;
        std::int64_t expectedPivot;
        float expectedExponent;
        bool expectedRescue;
        float expectedMinSim;
    };
    // A number must fill the whole string: " 4" and "2.0x" fall back to the defaults 1 and 2, as
    // does an integer too large for 64 bits. A plus sign and hexadecimal floats are accepted, so
    // "0x1p2" is 1 times 2 squared, or 4.
    const std::vector<Case> cases = {
        {"4", "2.5", "OFF", "0.5", 4, 2.5f, false, 0.5f},
        {" 4", "2.0x", "maybe", "", 1, 2.0f, true, 0.0f},
        {"+7", "0x1p2", "Yes", "1e-1", 7, 4.0f, true, 0.1f},
        {"99999999999999999999", " 3", "0", " 0.5", 1, 2.0f, false, 0.0f},
        // Numbers that are no thresholds: clamped, or the default.
        {"-2", "inf", "on", "1.5", -2, 2.0f, true, 1.0f},
        {"", "nan", "false", "nan", 1, 2.0f, false, 0.0f},
        {"3", "1", "1", "-3", 3, 1.0f, true, 0.0f},
    };
    for (const auto& c : cases) {
        // One similarity string feeds both the single-word and the multi-word variable, as the two
        // share parsing and default.
        platform::Environment::Scope scope({{"BROOK_CBW_TAPER_PIVOT", c.pivot},
                                            {"BROOK_CBW_TAPER_EXP", c.exponent},
                                            {"BROOK_SPOTTER_RESCUE", c.rescue},
                                            {"BROOK_SPOTTER_MIN_SIM", c.minSim},
                                            {"BROOK_SPOTTER_MIN_SIM_MULTI", c.minSim}});
        // A negative pivot is passed through unclamped.
        EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expectedPivot) << c.pivot;
        // Infinity and NaN parse as floats but are replaced by the default.
        EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expectedExponent) << c.exponent;
        // Words are matched without regard to case, and an unknown one such as "maybe" leaves the
        // rescue on.
        EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expectedRescue) << c.rescue;
        // Clamped to 0 to 1, so "1.5" gives 1 and "-3" gives 0, while NaN gives the default 0.
        EXPECT_FLOAT_EQ(C::defaultSpotterRescueMinSimilarity(), c.expectedMinSim) << c.minSim;
        EXPECT_FLOAT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), c.expectedMinSim) << c.minSim;
    }
}

TEST(CustomVocabulary, LoadsWithCtcTokensFromTheModelCache) {
    testsupport::TempDir dir;
    platform::Environment::Scope env({{"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", dir.path().string()}});
    // Asked for only once the scope is in force, because the folder depends on XDG_DATA_HOME.
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
    // A piece's id is its position in this list, so "<unk>" is 0, the bare word-start mark 1 and
    // "e" 11.
    vocabtest::writeCtcFolder(folder, {"<unk>", M, M + "quill", "base", "q", "u", "i", "l", "b", "a", "s", "e"}, {});
    const auto file = dir.write("terms.txt", "Quillbase: quill base\nSail\n");
    HFClient::setOfflineMode(true);  // everything is on disk already
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc06b);
    // There is no fixture here to reset the switch, so the test does it itself once loading is
    // done.
    HFClient::setOfflineMode(false);
    EXPECT_EQ(loaded.models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(loaded.models.vocabulary.size(), 12u);
    ASSERT_EQ(loaded.vocab.terms.size(), 2u);
    // The two long pieces, 2 and 3, are used instead of single letters.
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds, (std::vector<std::int64_t>{2, 3}));
    // Only the CTC ids are filled in; the other id list stays unset.
    EXPECT_EQ(loaded.vocab.terms[0].tokenIds, std::nullopt);
    EXPECT_EQ(loaded.vocab.terms[0].aliases, (Strings{"quill base"}));
    // No long piece fits "Sail", so it is spelled out as the word-start mark, s, a, i, l. The
    // capital S finds the lower-case piece, so the text is lowercased before tokenizing.
    EXPECT_EQ(loaded.vocab.terms[1].ctcTokenIds, (std::vector<std::int64_t>{1, 10, 9, 6, 7}));
}
