// The Cohere pipeline on tiny generated encoder and decoder models that
// keep the feature contract: loading and its errors, the prompt and the
// cache hand-over, masks, windows of long audio, token limits and the end
// token, and the pipeline's own score shaping, text and merging steps.
//
// The tiny decoder checks every step: the position against a counter it
// carries in a value cache (so caches must come back), the fed token against
// the language prompt and then against its own previous choice, and both
// attention masks against the encoder length it reads from the hidden
// states. Any mismatch makes it answer token 14, "MISMATCH". It emits its
// script from the last prompt step on, where -1 stands for the marker
// "L<feature length / 100>", then the end token.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brookvoice/Cohere/CohereAsrError.h"
#include "Brookvoice/Cohere/CoherePipeline.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using Variant = CoherePipeline::DecoderVariant;
using Language = CohereAsrConfig::Language;

// UTF-8 bytes of U+2581, the SentencePiece word mark, which becomes a space in the text.
const std::string mark = "\xE2\x96\x81";

// Describes one generated decoder: which interface it offers, what it answers and which of its
// checks or outputs are left out.
struct DecoderSpec {
    Variant variant = Variant::v2;
    // Type of the caches and also of both attention masks.
    std::string cacheType = "float16";
    std::string logitsType = "float32";
    // Entry i is the answer at position 9 + i, since position 9 feeds the last of the ten prompt
    // tokens. Past the last entry the decoder answers 3, the end token.
    std::vector<float> script;
    Language language = Language::english;
    // When false, tokens fed after the prompt are not compared with the script; positions, prompt
    // and masks still are.
    bool strict = true;
    // Layer whose updated key cache is neither declared nor returned; -1 keeps them all.
    int omitCacheLayer = -1;
};

// The encoder ignores the features and writes the feature length into channel 0 of all 438 frames.
// That is how the decoder learns the length, both for its mask check and for its markers. Without
// hidden states the output merely gets another name, which provokes the pipeline's error for a
// missing output.
void writeEncoder(const fs::path& dir, bool withHiddenStates = true) {
    speechtest::TinyModel encoder;
    encoder.inputs = {{"input_features", "float32", {1, 128, 3500}}, {"feature_length", "int32", {1}}};
    const std::string name = withHiddenStates ? "hidden_states" : "states";
    encoder.outputs = {{name, "float32", {1, 438, 4}}};
    encoder.body = "h = torch.zeros(1, 438, 4)\n"
                   "h[:, :, 0] = float(int(feature_length[0]))\n"
                   "return {\"" + name + "\": h}";
    encoder.write(dir / "cohere_encoder.mlmodelc");
}

// Writes a decoder whose interface follows the spec and whose Python body runs once per fed token.
// Declared outputs and the dictionary the body returns are built side by side, so a change to one
// needs the same change to the other.
void writeDecoder(const fs::path& dir, const DecoderSpec& s) {
    speechtest::TinyModel decoder;
    const bool isStatic = s.variant == Variant::v2;
    decoder.inputs = {{"input_id", "int32", {1, 1}},
                      {"position_id", "int32", {1, 1}},
                      {"encoder_hidden_states", "float32", {1, 438, 4}},
                      {"cross_attention_mask", s.cacheType, {1, 1, 1, 438}}};
    // The static variant takes a mask of full length 108 at each step. The other declares a last
    // dimension from 1 to 108, because its mask grows by one entry per position.
    if (isStatic)
        decoder.inputs.push_back({"attention_mask", s.cacheType, {1, 1, 1, 108}});
    else
        decoder.inputs.push_back({"attention_mask", s.cacheType, {1, 1, 1, 1},
                                  {{"shapeRange", nlohmann::json{{1, 1}, {1, 1}, {1, 1}, {1, 108}}}}});
    // Sixteen cache inputs, a key and a value cache for each of eight layers, with room for 108
    // positions each.
    for (const char* kind : {"k", "v"})
        for (int l = 0; l < 8; ++l)
            decoder.inputs.push_back({std::string(kind) + "_cache_" + std::to_string(l), s.cacheType, {1, 8, 108, 128}});
    // Answers must stay below 256, which the markers from 200 to 240 do. Larger prompt ids such as
    // 13764 are only fed, never chosen.
    decoder.outputs = {{"logits", s.logitsType, {1, 1, 256}}};
    // The logits are cast to the type declared above. The first value cache is returned as v0, the
    // copy whose counter the body has raised.
    std::string outputs = "\"logits\": logits." + std::string(s.logitsType == "float16" ? "half()" : "float()") +
                          ", \"v_cache_0_out\": v0";
    for (const char* kind : {"k", "v"})
        for (int l = 0; l < 8; ++l) {
            const std::string name = std::string(kind) + "_cache_" + std::to_string(l);
            // Skips the declaration and the returned value together, so the model itself stays
            // consistent and only the pipeline notices the gap.
            if (l == s.omitCacheLayer && kind[0] == 'k') continue;
            decoder.outputs.push_back({name + "_out", s.cacheType, {1, 8, 108, 128}});
            // The other caches go back unchanged. The first value cache is left out because it is
            // already in the string: a second entry under the same key would win in Python, return
            // the old counter and make the next step fail.
            if (name != "v_cache_0") outputs += ", \"" + name + "_out\": " + name;
        }
    std::vector<float> prompt;
    for (auto id : CohereAsrConfig::promptSequence(s.language)) prompt.push_back(static_cast<float>(id));
    // The constants are floats, so the flags are 0 or 1 and the body tests them against 0.5.
    // Prompt ids are small enough for a float to hold exactly.
    decoder.constants = {{"script", {static_cast<std::int64_t>(s.script.size())}, s.script},
                         {"prompt", {10}, prompt},
                         {"strict", {1}, {s.strict ? 1.0f : 0.0f}},
                         {"static", {1}, {isStatic ? 1.0f : 0.0f}}};
    // With the script {-1, 20} and feature length 200, position 9 answers 200 + 200 // 100 = 202,
    // position 10 expects to be fed 202 and answers 20, and position 11 answers 3. Encoder frames
    // are rounded up: (200 * 438 + 3499) // 3500 = 26, so 26 mask entries must be 0 and the rest
    // -10000. The choice scores 10 and token 30 scores 5, which makes 30 the runner-up whenever
    // the choice is banned.
    decoder.body = R"(s = int(position_id[0, 0])
tok = int(input_id[0, 0])
fl = int(encoder_hidden_states[0, 0, 0])
n = self.script.size(0)
ok = int(v_cache_0[0, 0, 0, 0]) == s
if s < 10:
    ok = ok and tok == int(self.prompt[s])
elif self.strict[0] > 0.5:
    want = 3
    if s - 10 < n:
        want = int(self.script[s - 10])
        if want < 0:
            want = 200 + fl // 100
    ok = ok and tok == want
valid = max(1, min(438, (fl * 438 + 3499) // 3500))
cm = cross_attention_mask[0, 0, 0].float()
ok = ok and bool((cm[:valid] == 0.0).all())
if valid < 438:
    ok = ok and bool((cm[valid:] == -10000.0).all())
am = attention_mask[0, 0, 0].float()
if self.static[0] > 0.5:
    ok = ok and am.size(0) == 108 and bool((am[:s + 1] == 0.0).all())
    if s + 1 < 108:
        ok = ok and bool((am[s + 1:] == -10000.0).all())
else:
    ok = ok and am.size(0) == s + 1 and bool((am == 0.0).all())
choice = 3
if s >= 9 and s - 9 < n:
    choice = int(self.script[s - 9])
    if choice < 0:
        choice = 200 + fl // 100
if not ok:
    choice = 14
logits = torch.zeros(1, 1, 256)
logits[0, 0, choice] = 10.0
logits[0, 0, 30] = 5.0
v0 = v_cache_0.clone()
v0[0, 0, 0, 0] = v0[0, 0, 0, 0] + 1.0
return {)" + outputs + "}";
    decoder.write(dir / CoherePipeline::compiledFileName(s.variant));
}

// Ids 200 to 240 spell L0 to L40, more than the 35 that a full window of 3500 feature frames
// needs. Each piece starts with the word mark, so the texts come out as words separated by spaces.
void writeVocabulary(const fs::path& dir) {
    nlohmann::json vocabulary = {{"14", mark + "MISMATCH"}, {"20", mark + "alpha"}, {"21", mark + "beta"},
                                 {"22", mark + "gamma"},    {"23", mark + "delta"}, {"30", mark + "alt"}};
    for (int k = 0; k <= 40; ++k) vocabulary[std::to_string(200 + k)] = mark + "L" + std::to_string(k);
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed before the pipeline loads it.
    std::ofstream(dir / "vocab.json") << vocabulary.dump();
}

// One temporary directory and one pipeline per test. The hop of 160 samples gives 100 feature
// frames a second, so the number in a marker is the window's length in whole seconds.
struct Fixture {
    testsupport::TempDir dir;
    CoherePipeline pipeline{std::make_shared<CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f})};

    // Can be called again with another spec: the files of the same variant are then overwritten,
    // and the new models are returned.
    CoherePipeline::LoadedModels load(const DecoderSpec& spec) {
        writeEncoder(dir / "enc");
        writeDecoder(dir / "dec", spec);
        writeVocabulary(dir / "voc");
        return CoherePipeline::loadModels(dir / "enc", dir / "dec", dir / "voc", spec.variant,
                                          platform::ml::MLComputeUnits::all);
    }
};

// Only the number of samples affects the results, because the generated encoder does not look at
// the features.
std::vector<float> tone(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
    return audio;
}

// Runs the function and returns the error it throws, for checks on kind and text. An exception of
// another type passes through, and a function that does not throw ends in the runtime_error below;
// either way the test fails.
template <class F>
CohereAsrError cohereError(F&& f) {
    try {
        f();
    } catch (const CohereAsrError& e) {
        return e;
    }
    throw std::runtime_error("expected a CohereAsrError");
}

// The two cases differ in decoder variant, cache type, logits type and language. A slip in
// feeding, masking or handing back caches would show as MISMATCH in the text.
TEST(CoherePipeline, PromptCachesAndMasksForBothDecoderVariants) {
    struct Case {
        DecoderSpec spec;
        const char* name;
    };
    const Case cases[] = {
        {{Variant::v2, "float16", "float32", {-1, 20, 21, -1}, Language::english}, "v2, half caches"},
        {{Variant::v1, "float32", "float16", {-1, 20, 21, -1}, Language::korean}, "v1, float caches, half logits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto models = f.load(c.spec);
        // Two seconds: 200 valid mel frames, 26 valid encoder frames.
        const auto result = f.pipeline.transcribe(tone(32000), models, c.spec.language, 50, 1.0f, 0);
        EXPECT_EQ(result.text, "L2 alpha beta L2");
        // Neither the prompt nor the end token is part of the result: only the four script answers
        // are.
        EXPECT_EQ(result.tokenIds, (std::vector<std::int32_t>{202, 20, 21, 202}));
        EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
    }
}

// Each window answers its own length first and last, so the joined text shows which windows were
// run and what merging dropped. For 40 s the windows give L35 ... L35 and L10 ... L10; the four
// shared words are matched, the first window is kept whole, and only what follows the match in the
// second, the last L10, is added.
TEST(CoherePipeline, WindowsOfLongAudio) {
    Fixture f;
    const auto models = f.load({Variant::v2, "float16", "float32", {-1, 20, 21, 22, 23, -1}});
    struct Case {
        std::size_t samples;
        bool longForm;
        const char* text;
    };
    for (const Case c : {
             // One window takes the first 35 s only.
             Case{640000, false, "L35 alpha beta gamma delta L35"},
             // 0-35 s and 30-40 s, joined where the four words agree.
             Case{640000, true, "L35 alpha beta gamma delta L35 L10"},
             Case{560000, true, "L35 alpha beta gamma delta L35"},
             // One sample more: a second window of 5 s and one sample.
             Case{560001, true, "L35 alpha beta gamma delta L35 L5"},
             // The shortest audio with one valid frame.
             Case{160, false, "L0 alpha beta gamma delta L0"},
         }) {
        SCOPED_TRACE(c.samples);
        const auto audio = tone(c.samples);
        const auto result = c.longForm ? f.pipeline.transcribeLong(audio, models, Language::english, 20, 1.0f, 0)
                                       : f.pipeline.transcribe(audio, models, Language::english, 20, 1.0f, 0);
        EXPECT_EQ(result.text, c.text);
    }
    // 159 samples are one short of a hop and give no valid frame, which both entry points must
    // refuse alike.
    for (bool longForm : {false, true}) {
        const auto e = cohereError([&] {
            const auto audio = tone(159);
            longForm ? f.pipeline.transcribeLong(audio, models, Language::english, 20, 1.0f, 0)
                     : f.pipeline.transcribe(audio, models, Language::english, 20, 1.0f, 0);
        });
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::invalidInput);
        EXPECT_STREQ(e.what(), "Invalid input: Audio too short to extract mel features");
    }
}

TEST(CoherePipeline, TokenLimitsAndTheEndToken) {
    Fixture f;
    std::vector<float> script;
    // Longer than the caches allow, so the end token cannot be what stops the capped run below.
    for (int i = 0; i < 150; ++i) script.push_back(static_cast<float>(20 + i % 4));
    auto models = f.load({Variant::v2, "float16", "float32", script});
    const auto audio = tone(16000);
    // maxNewTokens + 1 tokens, bounded by the 108-position caches.
    EXPECT_EQ(f.pipeline.transcribe(audio, models, Language::english, 0, 1.0f, 0).tokenIds,
              (std::vector<std::int32_t>{20}));
    EXPECT_EQ(f.pipeline.transcribe(audio, models, Language::english, 3, 1.0f, 0).text, "alpha beta gamma delta");
    const auto capped = f.pipeline.transcribe(audio, models, Language::english, 200, 1.0f, 0);
    // Positions 9 to 107 each yield a token, 99 in all. The last has index 98, and 98 % 4 = 2
    // makes it 22.
    ASSERT_EQ(capped.tokenIds.size(), 99u);
    EXPECT_EQ(capped.tokenIds[98], 20 + 98 % 4);

    // The end token at the last prompt step: nothing at all.
    models = f.load({Variant::v2, "float16", "float32", {3, 20}});
    const auto empty = f.pipeline.transcribe(audio, models, Language::english, 20, 1.0f, 0);
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.tokenIds.empty());
}

TEST(CoherePipeline, ScoreShapingSeesTheFedHistory) {
    Fixture f;
    DecoderSpec spec{Variant::v2, "float16", "float32", {20, 21, 20, 21}};
    spec.strict = false;  // the pipeline may pick other tokens than the script
    const auto models = f.load(spec);
    const auto audio = tone(16000);
    EXPECT_EQ(f.pipeline.transcribe(audio, models, Language::english, 20, 1.0f, 0).text, "alpha beta alpha beta");
    // Unigram ban over the tokens fed before the current step: the
    // runner-up (30) replaces both repeats.
    EXPECT_EQ(f.pipeline.transcribe(audio, models, Language::english, 20, 1.0f, 1).text, "alpha beta alt alt");
}

// Goes through the failures in the order they can occur: no decoder file, a decoder without cache
// inputs, a cache missing from a step's outputs, an encoder without the expected output. The first
// two appear on loading, the others only on transcribing.
TEST(CoherePipeline, LoadingAndModelErrors) {
    testsupport::TempDir dir;
    writeEncoder(dir / "enc");
    writeVocabulary(dir / "voc");
    const auto units = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    auto e = cohereError([&] { CoherePipeline::loadModels(dir / "enc", dir / "dec", dir / "voc", Variant::v1, units); });
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::modelNotFound);
    EXPECT_EQ(e.message(), "Decoder not found at " + (dir / "dec" / "cohere_decoder_cache_external.mlmodelc").string() +
                               " (variant: v1).");

    // A loadable model that has the token input and the logits but no caches, so the refusal comes
    // from the pipeline's look at its interface.
    speechtest::TinyModel plain;
    plain.inputs = {{"input_id", "int32", {1, 1}}};
    plain.outputs = {{"logits", "float32", {1, 1, 256}}};
    plain.body = "return {\"logits\": torch.zeros(1, 1, 256)}";
    const auto plainPath = plain.write(dir / "dec" / CoherePipeline::compiledFileName(Variant::v2));
    e = cohereError([&] { CoherePipeline::loadModels(dir / "enc", dir / "dec", dir / "voc", Variant::v2, units); });
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
    // errorDescription() puts the kind in front of the text, here "Decoding failed: ", while
    // message() gives the text alone.
    EXPECT_EQ(e.errorDescription(),
              "Decoding failed: Decoder at " + plainPath.string() + " is not cache-external (missing k_cache_0).");

    Fixture f;
    DecoderSpec spec{Variant::v2, "float16", "float32", {20, 21}};
    // Loading still succeeds, since all cache inputs are declared; the gap shows when the first
    // step's outputs are collected.
    spec.omitCacheLayer = 5;
    auto models = f.load(spec);
    e = cohereError([&] { f.pipeline.transcribe(tone(16000), models, Language::english, 20, 1.0f, 0); });
    EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
    EXPECT_EQ(e.message(), "Missing updated cache for layer 5");

    writeEncoder(f.dir / "enc", false);
    // Only the encoder is replaced. The decoder still lacks its layer 5 output, but encoding runs
    // first, so its error is the one reported.
    models.encoder = platform::ml::MLModel::load(f.dir / "enc" / "cohere_encoder.mlmodelc");
    e = cohereError([&] { f.pipeline.transcribe(tone(16000), models, Language::english, 20, 1.0f, 0); });
    EXPECT_EQ(e.errorDescription(), "Encoding failed: Encoder output missing 'hidden_states'");
}

TEST(CoherePipeline, VocabularyFile) {
    testsupport::TempDir dir;
    // A key counts if all of it is an integer that fits, with an optional sign. Others, such as
    // "9a", the empty key or the twenty-digit number, are dropped without an error.
    dir.write("a/vocab.json", R"({"7": "x", "+8": "y", "-2": "n", "9a": "z", "": "e", "99999999999999999999": "big"})");
    EXPECT_EQ(CoherePipeline::loadVocabulary(dir / "a"), (CtcVocabulary{{7, "x"}, {8, "y"}, {-2, "n"}}));
    // A top level that is no object, or a value that is no string, rejects the whole file, unlike
    // a bad key.
    for (const char* bad : {R"(["x", "y"])", R"({"1": 2})"}) {
        dir.write("b/vocab.json", bad);
        const auto e = cohereError([&] { CoherePipeline::loadVocabulary(dir / "b"); });
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::modelNotFound);
        EXPECT_EQ(e.message(), "Invalid vocab.json format");
    }
    // Broken JSON and a missing file surface as the exceptions of the JSON and filesystem
    // libraries, not as a CohereAsrError, so callers have to expect those too.
    dir.write("c/vocab.json", "{not json");
    EXPECT_THROW(CoherePipeline::loadVocabulary(dir / "c"), nlohmann::json::parse_error);
    EXPECT_THROW(CoherePipeline::loadVocabulary(dir / "missing"), fs::filesystem_error);
}

TEST(CoherePipelineSteps, RepetitionPenaltyAndNgramBans) {
    std::vector<float> scores{2.4f, -1.0f, 3.0f};
    // A penalty of 1 must leave the scores exactly as they were.
    CoherePipeline::applyRepetitionPenalty(scores, {0, 1, 1, 1, 0, 77}, 1.0f);
    EXPECT_EQ(scores, (std::vector<float>{2.4f, -1.0f, 3.0f}));
    // Once per distinct token, however often it occurs; out-of-range ids ignored.
    CoherePipeline::applyRepetitionPenalty(scores, {0, 1, 1, 1, 0, 77}, 1.2f);
    // A positive score is divided, 2.4 / 1.2 = 2.0, and a negative one multiplied, -1.0 * 1.2 =
    // -1.2, so both go down. Id 2 is not in the history and keeps its score.
    EXPECT_FLOAT_EQ(scores[0], 2.0f);
    EXPECT_FLOAT_EQ(scores[1], -1.2f);
    EXPECT_EQ(scores[2], 3.0f);

    struct Case {
        std::vector<std::int32_t> history;
        std::int64_t n;
        std::vector<int> banned;
    };
    // The last n - 1 tokens are looked up earlier in the history, and whatever followed them there
    // is banned: 5, 6 was followed by 9. With n = 1 each token in the history is banned, and 0
    // turns the ban off. In {1, 2, 3} the pair 2, 3 occurs only at the end, so nothing follows it.
    for (const auto& c : {Case{{5, 6, 9, 1, 5, 6}, 3, {9}}, Case{{5, 6, 9, 1, 5, 6}, 2, {9}},
                          Case{{4, 2, 4}, 1, {2, 4}}, Case{{4, 2, 4}, 0, {}}, Case{{5}, 3, {}},
                          Case{{1, 2, 3}, 3, {}}}) {
        std::vector<float> s(10, 1.0f);
        CoherePipeline::applyNoRepeatNgram(s, c.history, c.n);
        std::vector<int> banned;
        // A ban shows as a score of exactly -1e9, low enough to lose against real scores.
        for (int i = 0; i < 10; ++i)
            if (s[i] == -1e9f) banned.push_back(i);
        EXPECT_EQ(banned, c.banned) << c.n;
    }
}

TEST(CoherePipelineSteps, TokensToText) {
    // Ids 0, 1, 2, 4 and 99 are absent on purpose, to show that unknown ids add nothing. Id 3 is
    // present, yet it is left out of the text, as is the <|en|> piece.
    const CtcVocabulary vocabulary{{3, "eos"},        {5, mark + "hello"}, {6, "<|en|>"}, {7, "<0xE2>"},
                                   {8, "<0x96>"},     {9, "<0x81>"},       {10, "<0xff>"}, {11, "world"},
                                   {12, ""},          {13, "<0xZZ>"},     {14, "\t"}};
    struct Case {
        std::vector<std::int32_t> ids;
        std::string text;
    };
    // Byte pieces are gathered across tokens before they are decoded, so three of them can form
    // one character. A piece with invalid hex digits stays as text. White space is trimmed at the
    // ends only: the tab in the middle survives, the last one does not.
    for (const auto& c : {Case{{}, ""}, Case{{0, 1, 2, 3, 4, 5, 6, 99, 12}, "hello"},
                          // Bytes E2 96 81 make the word mark, hence a space.
                          Case{{5, 7, 8, 9, 11}, "hello world"},
                          // A lone FF is no UTF-8: the replacement character.
                          Case{{11, 10}, "world\xEF\xBF\xBD"}, Case{{10, 11}, "\xEF\xBF\xBDworld"},
                          Case{{13, 14, 5, 14}, "<0xZZ>\t hello"}}) {
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text);
    }
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x4a>"), 0x4a);
    EXPECT_FALSE(CoherePipeline::parseByteFallback("<0x4a"));
}

TEST(CoherePipelineSteps, MergingWindowsAndEncoderLength) {
    using Tokens = std::vector<std::int32_t>;
    struct Case {
        Tokens prefix, suffix, merged;
    };
    // The arguments 32 and 4 are the span searched at the joint and the shortest run accepted. In
    // the first case 3, 4, 5, 6 is long enough, so the suffix adds only 7, 8; in the second, 5, 6
    // is too short and both lists are simply joined.
    for (const auto& c : {Case{{1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                          Case{{1, 2, 3, 4, 5, 6}, {5, 6, 7}, {1, 2, 3, 4, 5, 6, 5, 6, 7}},
                          Case{{}, {5, 6}, {5, 6}}, Case{{5, 6}, {}, {5, 6}},
                          // Of two runs of equal length the first found wins.
                          Case{{1, 2, 3, 4, 9, 1, 2, 3, 4}, {1, 2, 3, 4, 8, 1, 2, 3, 4, 7},
                               {1, 2, 3, 4, 9, 1, 2, 3, 4, 8, 1, 2, 3, 4, 7}}}) {
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged);
    }
    // Only the last 32 of the prefix and the first 32 of the suffix meet.
    Tokens prefix{1, 2, 3, 4};
    // Fills up with 36 zeros, which pushes the run 1, 2, 3, 4 out of the last 32 entries. The 33
    // nines do the same at the front of the suffix, so no match is found and all 40 + 37 tokens
    // remain.
    prefix.resize(40, 0);
    Tokens suffix(33, 9);
    suffix.insert(suffix.end(), {1, 2, 3, 4});
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(prefix, suffix, 32, 4).size(), prefix.size() + suffix.size());

    struct Length {
        std::int64_t featureLength, encoderSeqLen, valid;
    };
    // The length is scaled from 3500 feature frames to the encoder's and rounded up: 1000 * 438 /
    // 3500 = 125.1 gives 126. A length of 0 still gives 1, so the mask leaves at least one frame
    // visible.
    for (const Length l : {Length{1, 438, 1}, Length{0, 438, 1}, Length{1000, 438, 126}, Length{3500, 438, 438},
                           Length{3500, 100, 100}})
        EXPECT_EQ(CoherePipeline::encoderValidFrames(l.featureLength, l.encoderSeqLen), l.valid);
}

}  // namespace
