// The model folder's configuration and vocabularies.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Streaming/NemotronMultilingualStreamingConfig.h"
#include "Brookvoice/Streaming/NemotronMultilingualTokenizer.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

using Config = NemotronMultilingualStreamingConfig;

// Writes the text and hands the path back, so the call can stand inside a constructor's argument.
// The temporary stream is closed at the end of its statement, so the file is complete before
// anyone reads it. An existing file is overwritten, but the parent folder must already exist.
fs::path writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

// Stands in front of the pieces that start a word. Decoding turns it into a space and drops the
// one at the start of the text.
const std::string kMarker = "\xE2\x96\x81";

}  // namespace

TEST(StreamingConfig, MissingAndUnusableKeysTakeTheirFallbacks) {
    const Config builtIn;
    // Each row holds a document and the checks for it. The checks that compare with builtIn
    // capture it by reference, which works because it outlives the loop.
    struct Case {
        const char* json;
        std::function<void(const Config&)> check;
    } cases[] = {
        {R"({"chunk_mel_frames": 56})",
         [&](const Config& c) {
             EXPECT_EQ(c.chunkMelFrames(), 56);
             // A mel frame lasts 10 ms, or 160 samples at 16 kHz: 56 frames are 560 ms and 56 *
             // 160 = 8960 samples.
             EXPECT_EQ(c.chunkMs(), 560);
             // The missing total is the chunk plus the built-in cache of 9 frames, 56 + 9 = 65.
             // The next row shows that a pre_encode_cache of 12 in the document does not enter it:
             // 112 + 9 = 121.
             EXPECT_EQ(c.totalMelFrames(), 65);
             EXPECT_EQ(c.preEncodeCache(), 9);
             EXPECT_EQ(c.chunkSamples(), 8960);
             EXPECT_EQ(c.encoderDim(), 1024);
             EXPECT_EQ(c.promptDictionary(), builtIn.promptDictionary());
         }},
        {R"({"pre_encode_cache": 12, "chunk_mel_frames": 112})", [](const Config& c) { EXPECT_EQ(c.totalMelFrames(), 121); }},
        {R"({"vocab_size": 1025})", [](const Config& c) { EXPECT_EQ(c.blankIdx(), 1025); }},
        {R"({})",
         [&](const Config& c) {
             EXPECT_EQ(c, builtIn);
             // With neither blank_idx nor vocab_size present the built-in blank is used; the row
             // above shows that vocab_size alone sets the blank to that same number.
             EXPECT_EQ(c.blankIdx(), 13087);
         }},
        {R"({"sample_rate": "16000"})", [](const Config& c) { EXPECT_EQ(c.sampleRate(), 16000); }},
        {R"({"sample_rate": 16000.5})", [](const Config& c) { EXPECT_EQ(c.sampleRate(), 16000); }},
        {R"({"sample_rate": 22050.0})", [](const Config& c) { EXPECT_EQ(c.sampleRate(), 22050); }},
        {R"({"cache_time_shape": [1, "24", 1024, 8], "cache_channel_shape": [2, 3]})",
         [](const Config& c) {
             EXPECT_EQ(c.cacheTimeShape(), (std::vector<std::int64_t>{1, 24, 1024, 8}));
             EXPECT_EQ(c.cacheChannelShape(), (std::vector<std::int64_t>{2, 3}));
         }},
        {R"({"encoder_dim": 512, "prompt_dictionary": {"en": 1, "de": "2"}, "lang_tag_token_ids": [5, 5, 6]})",
         [](const Config& c) {
             EXPECT_EQ(c.encoderDim(), 512);
             // One value that is not a number discards the whole dictionary: the usable "en" is
             // lost too and only "auto" is left.
             EXPECT_EQ(c.promptDictionary(), (std::map<std::string, std::int64_t>{{"auto", 101}}));
             // The ids are kept as a set, so the repeated 5 counts once.
             EXPECT_EQ(c.langTagTokenIds(), (std::set<std::int64_t>{5, 6}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(Config::fromJsonText(c.json));
    }
}

TEST(StreamingConfig, ReadingFailuresAndIdsThatDoNotFit) {
    testsupport::TempDir temp;
    // An array, broken text and a document nested past the reading limit.
    for (const std::string& text : {std::string("[1, 2]"), std::string("{"), std::string(600, '[') + std::string(600, ']')}) {
        // Only the first eight characters go into the trace, because the nested document is 1200
        // characters long.
        SCOPED_TRACE(text.substr(0, 8));
        try {
            // The object is dropped at once; only the exception from its constructor matters. All
            // three texts reach the same message, whether they fail to parse or parse to something
            // other than an object.
            Config(writeText(temp / "metadata.json", text));
            // FAIL() records the failure and returns from the test by default, so the catch below
            // does not take it for the expected error.
            FAIL() << "the document was accepted";
        } catch (const ASRError& e) {
            EXPECT_STREQ(e.what(), "ASR processing failed: Invalid multilingual metadata.json format");
        }
    }
    EXPECT_THROW(Config(temp / "missing.json"), std::exception);

    // 2147483647 is the largest 32-bit signed value and must pass. The documents below go one past
    // either end, or hide a large id inside the dictionary or the tag list. 4294967296 would
    // become 0 if it were simply cut to 32 bits.
    EXPECT_NO_THROW(Config::fromJsonText(R"({"blank_idx": 2147483647})").requireIdsFitInt32());
    for (const char* json : {R"({"blank_idx": 2147483648})", R"({"default_prompt_id": -2147483649})",
                             R"({"prompt_dictionary": {"en": 4294967296}})", R"({"lang_tag_token_ids": [1, 3000000000]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(Config::fromJsonText(json).requireIdsFitInt32(), ASRError);
    }
}

TEST(StreamingConfig, PromptIdForLanguageCodes) {
    const Config c = Config::fromJsonText(R"({"prompt_dictionary": {"en-US": 5, "pt": 7, "auto": 101}, "default_prompt_id": 101})");
    // Case and the choice of "_" or "-" do not matter, so "en_us" finds "en-US". A code without an
    // entry of its own falls back to its language part, "pt-BR" to "pt", and then to the default
    // id. A leading separator is skipped, so "-pt" gives 7, while "--" leaves nothing to look up
    // and gives 101.
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {"en_us", 5}, {"EN-us", 5}, {"en-US", 5}, {"pt-BR", 7}, {"de", 101}, {"auto", 101},
        {"-pt", 7},   {"--", 101},  {"", 101},    {std::nullopt, 101},
    };
    for (const auto& [code, id] : cases) EXPECT_EQ(c.promptId(code), id) << code.value_or("<none>");
}

TEST(StreamingTokenizer, DecodesPiecesAndLanguageTags) {
    testsupport::TempDir temp;
    // The raw strings are closed and reopened around kMarker because escapes are not processed
    // inside them. Piece 3 is the marker alone, which produces the double space tested below.
    const fs::path vocab = writeText(
        temp / "tokenizer.json",
        R"({"0": ")" + kMarker + R"(Hel", "1": "lo", "2": ")" + kMarker + R"(world", "3": ")" + kMarker +
            R"(", "4": "<en>", "5": "<de>", "6": "fr", "+7": "seven", "x": "no", " 8": "no", "9.0": "no"})");
    const Tokenizer plain(vocab);
    EXPECT_EQ(plain.decode({0, 1, 2}), "Hello world");
    // Ids without an entry add nothing to the text and are not an error.
    EXPECT_EQ(plain.decode({42, 43}), "");
    EXPECT_EQ(plain.decode({0, 3, 2}), "Hel  world");  // the plain form keeps the double space
    EXPECT_EQ(plain.rawToken(7), "seven");
    // Keys "0" to "6" and "+7" count as numbers. "x", " 8" and "9.0" do not, and their entries are
    // dropped without failing the load.
    EXPECT_EQ(plain.vocabulary().size(), 8u);

    const NemotronMultilingualTokenizer tags(vocab, {4, 5, 6});
    EXPECT_EQ(tags.decode({0, 3, 2}).text, "Hel world");
    // Tags are left out of the text wherever they stand. With two of them the first names the
    // language, so the closing "<de>" does not replace "en".
    EXPECT_EQ(tags.decode({4, 0, 1, 5}), (NemotronMultilingualDecoded{"Hello", "en"}));
    // The id set decides what is a tag, not the spelling: "fr" has no angle brackets and is still
    // treated as one.
    EXPECT_EQ(tags.decode({6, 2}), (NemotronMultilingualDecoded{"world", "fr"}));
    EXPECT_EQ(tags.decode({}), (NemotronMultilingualDecoded{"", std::nullopt}));
    EXPECT_EQ(tags.langTagTokenId("de"), 5);
    // The lookup is case-sensitive, unlike promptId() of the configuration.
    EXPECT_EQ(tags.langTagTokenId("DE"), std::nullopt);
    EXPECT_EQ(tags.langTagTokenId("ru"), std::nullopt);
}

TEST(StreamingTokenizer, RefusesVocabulariesThatAreNotObjectsOfTexts) {
    testsupport::TempDir temp;
    // A value that is not text refuses the whole vocabulary, whereas a key that is not a number
    // only loses its own entry.
    for (const char* text : {"[\"a\"]", "{\"1\": 2}", "not json"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Tokenizer(writeText(temp / "tokenizer.json", text)), std::exception);
    }
    EXPECT_THROW(Tokenizer(temp / "none.json"), std::exception);
}
