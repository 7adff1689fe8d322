/*
 * Checks how text becomes vocabulary ids, first with a BPE tokenizer parsed from JSON built in
 * memory, then with a CTC tokenizer loaded from a folder. The small builders at the top turn a
 * vocabulary and a merge list into JSON text, so the expected ids can be worked out by hand. The
 * folder tests write their files into a temporary directory before they load them, and the default
 * folder is found through environment variables set by a scope object.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Brookvoice/Vocabulary/BpeTokenizer.h"
#include "Brookvoice/Vocabulary/CtcTokenizer.h"
#include "VocabularyKit.h"
#include "platform/env/Environment.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::M;
using Ids = std::vector<std::int64_t>;

namespace {

// A null `added` leaves the key out altogether, which is not the same as passing an empty array.
// Braced arguments follow the JSON library's rule: a list of pairs that each start with a string
// becomes an object, any other list an array.
std::string document(const nlohmann::json& vocab, const nlohmann::json& merges,
                     const nlohmann::json& added = nlohmann::json()) {
    nlohmann::json root = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    if (!added.is_null()) root["added_tokens"] = added;
    return root.dump();
}

std::shared_ptr<const BpeTokenizer> tokenizer() {
    const nlohmann::json vocab = {{"<unk>", 0}, {M, 1},   {"x", 2},  {"y", 3},       {"z", 4},  {"xy", 5},
                                  {"xyz", 6},   {"a", 7}, {"b", 8},  {M + "k", 9},   {"k", 10}, {"\t", 11},
                                  {"c", 12},    {"ab", 13}};
    // Of the nine merge strings "junk" and the empty one fall away and the repeated "a b" is kept,
    // which gives the 7 expected below. The added token whose content is a number is dropped too.
    return BpeTokenizer::parse(document(vocab, {"x y", "xy z", "a b", "b c", "a b", M + " k", "junk", "", "p q r"},
                                        nlohmann::json::array({{{"content", "zz"}, {"id", 40}},
                                                               {{"content", "c"}, {"id", 41}},
                                                               {{"content", 5}, {"id", 42}}})));
}

}  // namespace

TEST(BpeTokenizer, EncodesByTheMergeList) {
    const auto bpe = tokenizer();
    struct Case {
        std::string text;
        bool marker;
        Ids ids;
    };
    // In "abc" the pair (a, b) has rank 2 and (b, c) rank 3, so "ab" forms first and "c" is left
    // over: 13, then 41 rather than the vocabulary's 12. If the second "a b" set the rank, (b, c)
    // would win.
    const std::vector<Case> cases = {
        {"", false, {}},
        {"", true, {1}},
        {"xyz", false, {6}},                  // two merge rounds
        {"XYZ", false, {6}},                  // lower-cased first
        {"\xEF\xBC\xB8yz", false, {6}},       // a full-width X is an X (form KC)
        {"abc", false, {13, 41}},             // (a b) ranks by its first place, before (b c); "c" is an added token
        {"k", true, {9}},
        {"x  y", false, {2, 1, 1, 3}},        // each space is a marker
        {"x\ty", false, {2, 11, 3}},          // a tab is a character of its own
        {"q", false, {0}},                    // unknown: "<unk>"
    };
    for (const auto& c : cases) EXPECT_EQ(bpe->encode(c.text, false, c.marker), c.ids) << c.text;

    // Merge strings without two parts are skipped; "p q r" pairs "p" with "q r".
    EXPECT_EQ(bpe->merges().size(), 7u);
    EXPECT_EQ(bpe->merges().back(), (std::pair<std::string, std::string>{"p", "q r"}));
    EXPECT_EQ(bpe->addedTokens().size(), 2u);

    // Without "<unk>" an unknown piece is 0.
    EXPECT_EQ(BpeTokenizer::parse(document({{"a", 3}}, nlohmann::json::array()))->encode("?"), Ids{0});
}

TEST(BpeTokenizer, RefusesFilesOfAnotherShape) {
    struct Case {
        std::string json;
        std::string message;
    };
    // A field with content of the wrong type is reported as missing: the id "1" is a string, and
    // the 3 among the merges is not one.
    const std::vector<Case> cases = {
        {"[]", "Invalid JSON: Root is not a dictionary"},
        {"{}", "Missing required field: model"},
        {R"({"model": {"vocab": {}, "merges": []}})", "Missing required field: model.type"},
        {R"({"model": {"type": "WordPiece", "vocab": {}, "merges": []}})",
         "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {R"({"model": {"type": "BPE", "merges": []}})", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", "Missing required field: model.vocab"},
        {R"({"model": {"type": "BPE", "vocab": {}}})", "Missing required field: model.merges"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": ["a b", 3]}})", "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        try {
            BpeTokenizer::parse(c.json);
            ADD_FAILURE() << c.json;
        } catch (const BpeTokenizer::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Text that is not JSON at all surfaces as the parser's own exception, so catching Error alone
    // would not be enough.
    EXPECT_THROW(BpeTokenizer::parse("{not json"), nlohmann::json::parse_error);
}

TEST(CtcTokenizer, LoadsFromAFolderAndEncodesBothWays) {
    testsupport::TempDir dir;
    // The merges come out as (mark, a), (mark a, b), (a, b). With the mark in front, "abc"
    // therefore grows from the left into piece 2; without it, (a, b) applies and gives piece 3.
    vocabtest::writeTokenizer(dir / "ctc", {"<unk>", M, M + "ab", "ab", "c"});
    const auto tokenizer = CtcTokenizer::load(dir / "ctc");
    EXPECT_EQ(tokenizer->encode("abc"), (Ids{2, 4}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("abc"), (Ids{3, 4}));
    EXPECT_EQ(tokenizer->encodeVariants("abc"), (std::vector<Ids>{{2, 4}, {3, 4}}));
    // The space is a mark already, so the boundary adds a second one.
    EXPECT_EQ(tokenizer->encodeVariants(" c"), (std::vector<Ids>{{1, 1, 4}, {1, 4}}));
    // Two encodings that agree come back once.
    dir.write("same/tokenizer.json", document({{"<unk>", 0}}, {M + " q"}));
    // The merge joins mark and "q" into one unknown piece, so both variants are {0}. Without it
    // the first would be {0, 0}.
    EXPECT_EQ(CtcTokenizer::load(dir / "same")->encodeVariants("q"), (std::vector<Ids>{{0}}));

    try {
        CtcTokenizer::load(dir / "empty");
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (dir / "empty").string());
    }
    dir.write("broken/tokenizer.json", R"({"model": {"type": "BPE", "vocab": {}}})");
    try {
        CtcTokenizer::load(dir / "broken");
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to initialize HuggingFace tokenizer: Missing required field: model.merges");
    }
}

TEST(CtcTokenizer, DefaultFolderIsTheSmallVariantsUnderTheDataFolder) {
    testsupport::TempDir dir;
    {
        // The folder depends on this variable, so the write and the load both have to happen while
        // the scope is alive.
        platform::Environment::Scope scope({{"XDG_DATA_HOME", (dir / "data").string()}});
        EXPECT_EQ(CtcTokenizer::getCtcModelDirectory(), dir / "data" / "Brookvoice" / "Models" / "parakeet-ctc-110m-coreml");
        vocabtest::writeTokenizer(CtcTokenizer::getCtcModelDirectory(), {"<unk>", "a"});
        EXPECT_EQ(CtcTokenizer::load()->encodeWithoutBoundary("a"), Ids{1});
    }
    platform::Environment::Scope none({});
    try {
        CtcTokenizer::load();
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Application Support directory not found");
    }
}
