// The Supertonic-3 engine's values: error texts, languages, the "tts.json"
// configuration, the preset voices, the vector-estimator variants and
// voice-style files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Brookvoice/TTS/Supertonic3/Supertonic3Config.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Constants.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Error.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextChunker.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3TextEncoding.h"
#include "Brookvoice/TTS/Supertonic3/Supertonic3Voice.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

// Runs f and returns a copy of the error it throws, so that a test can look at its kind and text.
// Other exception types pass through and fail the test. ADD_FAILURE is used because the fatal
// assertions need a function returning void; the value returned after it only lets the caller go
// on.
template <class F>
Supertonic3Error errorOf(F&& f) {
    try {
        f();
    } catch (const Supertonic3Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return Supertonic3Error::notInitialized();
}

TEST(Supertonic3Values, LanguagesAndErrorTexts) {
    const auto& codes = Supertonic3Constants::availableLanguages();
    // Fatal, since front() and back() below need a list that is not empty.
    ASSERT_EQ(codes.size(), 32u);
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes.back(), "na");
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "EN"), 0);
    EXPECT_EQ(Supertonic3Constants::cjkLanguages(), (std::set<std::string>{"ko", "ja"}));

    const std::string unsupported = Supertonic3Error::unsupportedLanguage("EN").what();
    // rfind with position 0 matches only at the start, which makes this a prefix check. Together
    // with the check of the last ten characters it pins the order of the list without spelling out
    // all 32 codes.
    EXPECT_EQ(unsupported.rfind("Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, ", 0), 0u);
    EXPECT_EQ(unsupported.substr(unsupported.size() - 10), "uk, vi, na");
    const std::pair<Supertonic3Error, const char*> cases[] = {
        {Supertonic3Error::textTooLong(90, 70), "Supertonic3 input chunk has 90 chars; max chunk length is 70."},
        {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad"),
         "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {50, 256}),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
}

TEST(Supertonic3Config, DecodesTheSixKeysOnly) {
    const auto& d = Supertonic3Config::defaults();
    EXPECT_EQ(d.sampleRate(), 44100);
    EXPECT_EQ(d.baseChunkSize(), 512);
    EXPECT_EQ(d.chunkCompressFactor(), 6);
    EXPECT_EQ(d.latentDim(), 24);
    // Encoding and decoding again must lose nothing.
    EXPECT_EQ(Supertonic3Config::decode(d.encode()), d);
    // The unknown keys "x" and "extra" are ignored, both inside a section and at the top level.
    const auto other = Supertonic3Config::decode(
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "x": 1},
            "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}, "extra": []})");
    EXPECT_EQ(other, (Supertonic3Config{{24000, 256}, {4, 16}}));
    // Both sides are parsed before comparing, so key order and spacing in the encoded text do not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(d.encode()),
              nlohmann::json::parse(R"({"ae": {"base_chunk_size": 512, "sample_rate": 44100},
                                        "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})"));
    // In turn: a missing key, camel-case names, a number given as a string, a fractional number, a
    // root that is not an object, and text that is not JSON. The JSON library's own exceptions do
    // not derive from std::runtime_error, so decode has to report these failures with a type that
    // does.
    for (const char* bad : {R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})",
                            R"({"ae": {"sampleRate": 24000, "baseChunkSize": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
                            R"({"ae": {"sample_rate": "24000", "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
                            R"({"ae": {"sample_rate": 24000.5, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 16}})",
                            R"([1])", "not json"})
        EXPECT_THROW(Supertonic3Config::decode(bad), std::runtime_error) << bad;
}

TEST(Supertonic3Voice, NamesVariantsAndStyleFiles) {
    // fromName accepts either case, while fromRawValue below wants the exact spelling. Both return
    // an empty result for an unknown name.
    EXPECT_EQ(Supertonic3Voices::fromName("f5"), Supertonic3Voice::f5);
    EXPECT_FALSE(Supertonic3Voices::fromName("X1"));
    EXPECT_FALSE(Supertonic3Voices::fromName(""));
    EXPECT_FALSE(Supertonic3Voices::fromRawValue("f5"));
    EXPECT_EQ(Supertonic3Voices::fromRawValue("F5"), Supertonic3Voice::f5);
    EXPECT_EQ(Supertonic3Voices::fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
    EXPECT_EQ(Supertonic3Voices::defaultVoice(), Supertonic3Voice::m1);
    EXPECT_EQ(Supertonic3Voices::allCases().size(), 10u);

    using Q = Supertonic3Quantization;
    using E = Supertonic3VectorEstimator;
    // The fp16 estimator has no variant to name; the others join a prefix for their kind, "dyn" or
    // "ane", with the quantization.
    EXPECT_FALSE(E::fp16Dynamic().downloadVariant());
    EXPECT_EQ(E::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(E::aneBucketed(Q::int8).downloadVariant(), "ane-int8");
    EXPECT_EQ(E::defaultEstimator(), E::aneBucketed(Q::int4));
    // Equality takes in both parts: the same kind with another quantization differs, and so does
    // the same quantization with another kind.
    EXPECT_FALSE(E::aneBucketed(Q::int4) == E::aneBucketed(Q::int8));
    EXPECT_FALSE(E::aneBucketed(Q::int4) == E::dynamic(Q::int4));
    EXPECT_EQ(Supertonic3Quantizations::fromRawValue("int6"), Q::int6);
    EXPECT_FALSE(Supertonic3Quantizations::fromRawValue("INT6"));

    testsupport::TempDir dir;
    // Builds nested arrays of a × b × c equal values, with "dims" matching them. The cases below
    // then spoil one field at a time.
    auto component = [](int a, int b, int c, float value) {
        nlohmann::json data = nlohmann::json::array();
        for (int i = 0; i < a; ++i) {
            nlohmann::json middle = nlohmann::json::array();
            for (int j = 0; j < b; ++j) middle.push_back(std::vector<float>(std::size_t(c), value));
            data.push_back(middle);
        }
        return nlohmann::json{{"data", data}, {"dims", {a, b, c}}, {"type", "float32"}};
    };
    // Returns the path so that the call can sit inside load(). The temporary stream closes at the
    // end of its statement, so the file is complete before it is read.
    auto write = [&](const std::string& name, const nlohmann::json& doc) {
        const fs::path file = dir.path() / name;
        std::ofstream(file) << doc.dump();
        return file;
    };
    const auto style = Supertonic3VoiceStyle::load(
        write("F2.json", {{"style_ttl", component(1, 50, 256, 0.5f)}, {"style_dp", component(1, 8, 16, -1.0f)}}));
    // The style is named after the file without its extension, and the nested data is flattened: 1
    // × 50 × 256 gives 12800 values.
    EXPECT_EQ(style.name, "F2");
    EXPECT_EQ(style.ttlValues.size(), 50u * 256u);
    EXPECT_EQ(style.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    EXPECT_EQ(style.dpValues.back(), -1.0f);

    nlohmann::json flat = component(1, 50, 256, 0);
    // Only the declared dimensions change; the data is still nested three deep and holds the same
    // number of values. The mismatch must be reported all the same, naming the component.
    flat["dims"] = {50, 256};
    const auto mismatch = errorOf([&] {
        Supertonic3VoiceStyle::load(write("a.json", {{"style_ttl", flat}, {"style_dp", component(1, 8, 16, 0)}}));
    });
    EXPECT_EQ(mismatch.kind(), Supertonic3Error::Kind::voiceStyleShapeMismatch);
    EXPECT_EQ(mismatch.detail(), "style_ttl");
    nlohmann::json untyped = component(1, 8, 16, 0);
    // A missing "type" is a decoding failure, not a shape mismatch. A file that does not exist
    // gives the same kind, so the "decode: " prefix of the underlying text marks this case.
    untyped.erase("type");
    const auto decode = errorOf([&] {
        Supertonic3VoiceStyle::load(write("b.json", {{"style_ttl", component(1, 50, 256, 0)}, {"style_dp", untyped}}));
    });
    EXPECT_EQ(decode.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
    EXPECT_EQ(decode.underlying().rfind("decode: ", 0), 0u);
    EXPECT_EQ(errorOf([&] { Supertonic3VoiceStyle::load(dir.path() / "none.json"); }).kind(),
              Supertonic3Error::Kind::voiceStyleLoadFailed);
}

TEST(Supertonic3TextChunker, ParagraphsSentencesCommasWords) {
    using C = Supertonic3TextChunker;
    using V = std::vector<std::string>;
    // Text made only of white space gives no chunks, not one empty chunk.
    EXPECT_TRUE(C::chunk(" \n \n\t", 70).empty());
    // A blank line splits even though both parts would fit into 70 characters together; a single
    // line break, as in the next case, stays inside the chunk.
    EXPECT_EQ(C::chunk("One.\n\nTwo.", 70), (V{"One.", "Two."}));
    EXPECT_EQ(C::chunk("First line.\nSecond. Third.", 70), (V{"First line.\nSecond. Third."}));
    // A full stop ends a sentence only when white space follows. That white space stays with the
    // sentence before it.
    EXPECT_EQ(C::splitSentences("Hi.There"), (V{"Hi.There"}));
    EXPECT_EQ(C::splitSentences("Wait... what?"), (V{"Wait... ", "what?"}));
    // "Dr." is known as an abbreviation and does not end the sentence. The match depends on case:
    // "mr." below does split.
    EXPECT_EQ(C::splitSentences("See Dr. Smith. He is in."), (V{"See Dr. Smith. ", "He is in."}));
    // "Mr. Smith arrived." has 18 characters and fits into 20; adding " He sat." would make 26, so
    // a new chunk starts. Unlike splitSentences, chunk drops the blank at the end.
    EXPECT_EQ(C::chunk("Mr. Smith arrived. He sat.", 20), (V{"Mr. Smith arrived.", "He sat."}));
    EXPECT_EQ(C::splitSentences("mr. Smith arrived. He sat."), (V{"mr. ", "Smith arrived. ", "He sat."}));
    // Clauses at commas; a thousands comma too, joined again with a blank.
    EXPECT_EQ(C::chunk("It cost 1,000 dollars, they said, and it rained hard all day long.", 30),
              (V{"It cost 1, 000 dollars", "they said", "and it rained hard all day", "long."}));
    // 100 characters with no blank inside. A single word over the limit is kept whole as its own
    // chunk, so a chunk can be longer than the maximum.
    const std::string url = "https://example.org/" + std::string(80, 'a');
    EXPECT_EQ(C::chunk("see " + url + " now", 20), (V{"see", url, "now"}));
    // Ten characters including an ideographic comma and full stop. Ten copies make 100 characters
    // without a blank, and they come back as one chunk despite the limit of 57.
    const std::string japanese = "\u3053\u308c\u306f\u3001\u30c6\u30b9\u30c8\u3067\u3059\u3002";
    std::string longJapanese;
    for (int i = 0; i < 10; ++i) longJapanese += japanese;
    EXPECT_EQ(C::chunk(longJapanese, 57), (V{longJapanese}));
    // "e" + combining acute counts one character.
    EXPECT_EQ(C::chunk(std::string(3, 'x') + "e\u0301", 4).size(), 1u);
}

TEST(Supertonic3UnicodeProcessor, NormalisesTagsAndEncodes) {
    using P = Supertonic3UnicodeProcessor;
    // Every expected text is wrapped in language tags, and a full stop is added where no end mark
    // is present. "e.g." is expanded only with its comma. Of two blanks before a comma one
    // remains, which shows that the blank before punctuation is removed before runs of blanks are
    // collapsed.
    struct Case {
        const char* text;
        const char* prepared;
    } cases[] = {
        {"Hello", "<en>Hello.</en>"},
        {"Hello!", "<en>Hello!</en>"},
        {"Hello\uff01", "<en>Hello!</en>"},
        {"e.g., apples", "<en>for example, apples.</en>"},
        {"e.g. apples", "<en>e.g. apples.</en>"},
        {"a , b", "<en>a, b.</en>"},
        {"a  , b", "<en>a , b.</en>"},
        {"\u201cquoted\u201d\u2014 x_y [z] \u2665 me@home", "<en>\"quoted\"- x y z me at home.</en>"},
        {"say ''''hi''", "<en>say'hi'</en>"},
        {"  two\n\n lines\t", "<en>two lines.</en>"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::prepare(c.text, "en"), c.prepared) << c.text;
    // Both symbols are removed, and the check for empty text applies to what is left, not to the
    // input.
    EXPECT_EQ(errorOf([] { P::prepare("\U0001F600\u2600", "en"); }).kind(), Supertonic3Error::Kind::emptyText);
    EXPECT_EQ(errorOf([] { P::prepare("Hello", "EN"); }).kind(), Supertonic3Error::Kind::unsupportedLanguage);

    // Only printable ASCII is mapped, and the offset of 1000 keeps an id from being mistaken for
    // its code point or for the padding value 0.
    std::vector<std::int64_t> indexer(128, -1);
    for (int c = 32; c < 127; ++c) indexer[c] = c + 1000;
    const P processor(indexer);
    const auto encoded = processor.encode({"Hello", std::string(130, 'a') + "\u00e9"}, {"en", "en"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    // "<en>Hello.</en>" has 4 + 6 + 5 = 15 characters, so the ids fill 0 to 14, padding starts at
    // 15 and the mask holds 15 ones.
    EXPECT_EQ(encoded.ids[0][0], '<' + 1000);
    EXPECT_EQ(encoded.ids[0][14], '>' + 1000);
    EXPECT_EQ(encoded.ids[0][15], 0);
    EXPECT_EQ(std::count(encoded.mask[0][0].begin(), encoded.mask[0][0].end(), 1.0f), 15);
    // Past 128 scalars: dropped (the closing tag is lost).
    EXPECT_EQ(encoded.ids[1][127], 'a' + 1000);
    EXPECT_EQ(std::count(encoded.mask[1][0].begin(), encoded.mask[1][0].end(), 1.0f), 128);
    // Decomposed: e, then the combining accent, which lies past the indexer.
    const auto accented = processor.encode({"\u00e9"}, {"fr"});
    // "<fr>" takes positions 0 to 3, so the letter is at 4 and its accent, code point 769, at 5. A
    // character outside the table still takes a position, with id -1.
    EXPECT_EQ(accented.ids[0][4], 'e' + 1000);
    EXPECT_EQ(accented.ids[0][5], -1);
}

TEST(Supertonic3LatentSampler, LengthsMaskAndNoise) {
    // A repeatable source of numbers between about 0.05 and 0.95. Its state is captured by
    // reference, so the second call to the sampler carries on where the first stopped.
    float next = 0.0f;
    auto rng = [&] {
        next = next >= 0.9f ? 0.05f : next + 0.1f;
        return next;
    };
    const auto one = Supertonic3LatentSampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, rng);
    // One second is 44100 samples and a latent frame covers 512 × 6 = 3072, so 14.36 frames round
    // up to 15. The channels are 24 × 6 = 144.
    EXPECT_EQ(one.length, 15);
    EXPECT_EQ(one.channels, 144);
    EXPECT_EQ(one.noisyLatent.size(), 144u * 15u);
    const auto two = Supertonic3LatentSampler::sampleNoisyLatent({1.0f, 0.5f}, 44100, 512, 6, 24, rng);
    // The batch is padded to its longest item, so the second row of the mask starts at 15. Half a
    // second is 22050 / 3072 = 7.18, hence 8 frames.
    EXPECT_EQ(std::count(two.latentMask.begin() + 15, two.latentMask.end(), 1.0f), 8);
    // The layout is batch, channel, frame: 144 + j is channel j of the second item. Its frames 8
    // to 14 lie past its own length and must hold zeros, not noise.
    for (int j = 0; j < 144; ++j)
        for (int k = 8; k < 15; ++k) EXPECT_EQ(two.noisyLatent[std::size_t((144 + j) * 15 + k)], 0.0f);
    // An empty batch is allowed and gives empty buffers rather than an error.
    const auto none = Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24);
    EXPECT_EQ(none.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty() && none.latentMask.empty());

    const auto bad = errorOf([] { Supertonic3MultiArray::makeFloat32(std::vector<float>(6000), {1, 24, 256}); });
    EXPECT_STREQ(bad.what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 6144 (shape [1, 24, 256]), got 6000");
    // An empty shape has an element count of 1, so it holds a single value; giving no values for
    // it, as in the next line, is a mismatch.
    EXPECT_EQ(Supertonic3MultiArray::makeFloat32({2.5f}, {}).value(0), 2.5);
    EXPECT_THROW(Supertonic3MultiArray::makeInt32({}, {}), Supertonic3Error);
    // Integer tensors are converted to float by value, sign included.
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(Supertonic3MultiArray::makeInt32({3, -4}, {2})),
              (std::vector<float>{3, -4}));
}

}  // namespace
