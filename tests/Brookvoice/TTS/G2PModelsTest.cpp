// The English and multilingual grapheme-to-phoneme models on tiny generated
// encoder and decoder pairs whose output is fixed by the word they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/FrontEnd/G2PModel.h"
#include "Brookvoice/TTS/FrontEnd/MultilingualG2PModel.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/TTS/G2PFixtures.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using speechtest::TinyModel;
using Phonemes = std::optional<std::vector<std::string>>;

using g2ptest::range;
using g2ptest::englishVocab;
using g2ptest::kokoroFolder;
using g2ptest::writeEnglishModels;

// Points HOME at a temporary folder for as long as the object lives, so each model under test
// looks for its files below that folder. A test then writes a vocabulary or tiny bundles there, or
// leaves them out to provoke a failure. With ci set, the environment also holds a CI entry, the
// condition for the tests that expect a warning and no result where a load would otherwise throw.
struct G2PHome {
    testsupport::TempDir home;
    // Filled in the constructor body, once the map is complete. Declared after home, so it is
    // destroyed first and the old environment is back before the folder object goes.
    std::optional<platform::Environment::Scope> scope;
    explicit G2PHome(bool ci = false) {
        platform::Environment::Map env{{"HOME", home.path().string()}};
        if (ci) env["CI"] = "";
        scope.emplace(env);
    }
};

TEST(G2PModel, GreedyDecodingCopiesTheWordAndDropsSpecialIds) {
    G2PHome h;
    h.home.write(".cache/brookvoice/Models/kokoro/g2p_vocab.json", englishVocab);
    writeEnglishModels(kokoroFolder(h.home.path()));
    G2PModel model;
    // The ids are 1 5 6 6 5 2, start and end included. At decoder length 1 the fixture emits the
    // id at index 1, which is 5, and at length 5 it emits the 2 at index 5, which ends decoding.
    EXPECT_EQ(model.phonemize("abba"), (Phonemes{{"æ", "b", "b", "æ"}}));
    // A combined character is one grapheme; an unknown one is the unk id,
    // which never reaches the result, and neither does the two-letter key.
    EXPECT_EQ(model.phonemize("ce\u0301xa"), (Phonemes{{"k", "é", "æ"}}));
    // x, y and ! become the unk id 3, and z is 9, which has no entry in id_to_phoneme. The endless
    // branch looks at the first letter's id only, here 3, so decoding ends normally with nothing
    // left to return.
    EXPECT_EQ(model.phonemize("xyz!"), std::nullopt);
    // The empty word is start and end only: the end comes first.
    EXPECT_EQ(model.phonemize(""), std::nullopt);
    // A decoder that never ends stops after 64 tokens.
    const Phonemes endless = model.phonemize("za");
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->size(), 64u);
    // The endless branch emits id 7, which the vocabulary lists under the key "+7", so this also
    // shows that such a key is read as the number 7.
    EXPECT_EQ(endless->front(), "ə");
}

// One model object goes through all the failures in turn. Each attempt has to read the folder
// again, so a failed load must not be remembered.
TEST(G2PModel, VocabularyAndModelFailures) {
    G2PHome h;
    G2PModel model;
    const auto vocabPath = kokoroFolder(h.home.path()) / "g2p_vocab.json";
    try {
        model.phonemize("a");
        ADD_FAILURE();
    } catch (const G2PModelError& e) {
        EXPECT_EQ(e.kind(), G2PModelError::Kind::vocabLoadFailed);
        EXPECT_EQ(e.errorDescription(),
                  "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabPath.string());
    }
    // Both required maps are present and the brackets balance, so the 5000 nested arrays under an
    // unrelated key are the only ground for refusing this one.
    const std::string deep = R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "x": )" + std::string(5000, '[') +
                             std::string(5000, ']') + "}";
    // In order: both maps missing, an array at the top, an id that is not a number, a phoneme that
    // is not a string, one map missing, and the deep nesting.
    for (const std::string& bad : {std::string("{}"), std::string("[1]"),
                                   std::string(R"({"grapheme_to_id": {"a": "x"}, "id_to_phoneme": {}})"),
                                   std::string(R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 2}})"),
                                   std::string(R"({"id_to_phoneme": {}})"), deep}) {
        h.home.write(".cache/brookvoice/Models/kokoro/g2p_vocab.json", bad);
        try {
            model.loadIfNeeded();
            ADD_FAILURE() << bad.substr(0, 60);
        } catch (const G2PModelError& e) {
            EXPECT_EQ(e.errorDescription(), "Failed to load G2P g2p_vocab.json: invalid JSON structure") << bad.substr(0, 60);
        }
    }
    h.home.write(".cache/brookvoice/Models/kokoro/g2p_vocab.json", "{not json");
    // Text that is no JSON at all has to throw, but the type of the exception is left open here.
    EXPECT_ANY_THROW(model.loadIfNeeded());

    h.home.write(".cache/brookvoice/Models/kokoro/g2p_vocab.json", englishVocab);
    // The vocabulary is now good and the encoder is in place, so the error has to name the
    // decoder.
    writeEnglishModels(kokoroFolder(h.home.path()), false);
    try {
        model.ensureModelsAvailable();
        ADD_FAILURE();
    } catch (const G2PModelError& e) {
        EXPECT_EQ(e.kind(), G2PModelError::Kind::modelLoadFailed);
        EXPECT_EQ(e.errorDescription(), "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                                            (kokoroFolder(h.home.path()) / "G2PDecoder.mlmodelc").string());
    }
}

TEST(G2PModel, UnderCIAMissingModelGivesNothingAndAWarning) {
    G2PHome h(true);
    std::vector<std::string> warnings;
    AppLogger::setSystemLogObserver([&](auto type, std::string_view, std::string_view category, std::string_view message) {
        if (category == "G2PModel") warnings.emplace_back(message);
    });
    G2PModel model;
    EXPECT_EQ(model.phonemize("word"), std::nullopt);
    // Detached here because the observer holds a reference to the local vector. The later
    // loadIfNeeded call, which throws even under CI, is therefore not recorded.
    AppLogger::setSystemLogObserver({});
    EXPECT_EQ(warnings, std::vector<std::string>{"G2P unavailable in CI, returning nil for word: word"});
    EXPECT_THROW(model.loadIfNeeded(), G2PModelError);
}

TEST(G2PModel, PredictionFailuresHaveTheirOwnErrors) {
    G2PHome h;
    h.home.write(".cache/brookvoice/Models/kokoro/g2p_vocab.json", englishVocab);
    writeEnglishModels(kokoroFolder(h.home.path()));
    // Written after the good pair, to replace its encoder. The input matches the good encoder's
    // and only the output has another name, so the bundle loads and the failure appears at
    // prediction.
    TinyModel brokenEncoder;
    brokenEncoder.inputs = {{"input_ids", "int32", {1, 3}, range({{1, 1}, {1, 100}})}};
    brokenEncoder.outputs = {{"other", "float32", {1}}};
    brokenEncoder.body = "return {\"other\": torch.zeros(1)}";
    brokenEncoder.write(kokoroFolder(h.home.path()) / "G2PEncoder.mlmodelc");
    G2PModel model;
    try {
        model.phonemize("ab");
        ADD_FAILURE();
    } catch (const G2PModelError& e) {
        EXPECT_STREQ(e.what(), "G2P encoder prediction failed.");
    }
}

// The multilingual pair: the encoder hands on the prompt's ids; at decoder
// length t the decoder emits the prompt id at 10 + t - 1 (the word's bytes
// after a ten-byte prefix), then the end id; a word starting with "~" emits
// "a" for ever. The encoder checks the prompt of "hello".
void writeMultilingualModels(const std::filesystem::path& folder) {
    TinyModel encoder;
    encoder.inputs = {{"input_ids", "int32", {1, 3}, range({{1, 1}, {1, 200}})},
                      {"attention_mask", "int32", {1, 3}, range({{1, 1}, {1, 200}})}};
    encoder.outputs = {{"last_hidden_state", "float32", {1, 3, 1}, range({{1, 1}, {1, 200}, {1, 1}})}};
    // The mask must be all ones over the prompt. Fifteen ids are the ten bytes of "<eng-us>: " and
    // the five of "hello", and each id is its byte plus 3: "<" is 60 and becomes 63, "e" 104, "n"
    // 113.
    encoder.body =
        "assert int(attention_mask.sum()) == input_ids.size(1)\n"
        "if input_ids.size(1) == 15:\n"
        "    assert int(input_ids[0, 0]) == 63 and int(input_ids[0, 1]) == 104 and int(input_ids[0, 2]) == 113\n"
        "return {\"last_hidden_state\": input_ids.float().unsqueeze(2)}";
    encoder.write(folder / "MultilingualG2PEncoder.mlmodelc");
    TinyModel decoder;
    decoder.inputs = {{"decoder_input_ids", "int32", {1, 1}, range({{1, 1}, {1, 200}})},
                      {"encoder_hidden_states", "float32", {1, 3, 1}, range({{1, 1}, {1, 200}, {1, 1}})},
                      {"encoder_attention_mask", "int32", {1, 3}, range({{1, 1}, {1, 200}})}};
    // 300 classes leave room for the highest byte id, 255 + 3 = 258.
    decoder.outputs = {{"logits", "float32", {1, 1, 300}, range({{1, 1}, {1, 200}, {300, 300}})}};
    // Decoding starts from id 0. For "hello", length 1 reads index 10, the id of "h" (107); past
    // the prompt's end the token is 1, the end id. 126 + 3 is "~" and 97 + 3 is "a".
    decoder.body =
        "t = decoder_input_ids.size(1)\n"
        "assert int(decoder_input_ids[0, 0]) == 0\n"
        "n = encoder_hidden_states.size(1)\n"
        "idx = 10 + t - 1\n"
        "tok = 1\n"
        "if idx < n:\n"
        "    tok = int(encoder_hidden_states[0, idx, 0])\n"
        "if n > 10 and int(encoder_hidden_states[0, 10, 0]) == 126 + 3:\n"
        "    tok = 97 + 3\n"
        "logits = torch.zeros(1, t, 300)\n"
        "logits[0, t - 1, tok] = 1.0\n"
        "return {\"logits\": logits}";
    decoder.write(folder / "MultilingualG2PDecoder.mlmodelc");
}

TEST(MultilingualG2PModel, DecodesBytesIntoCharacters) {
    G2PHome h;
    writeMultilingualModels(kokoroFolder(h.home.path()));
    MultilingualG2PModel model;
    using L = MultilingualG2PLanguage;
    EXPECT_EQ(model.phonemize("hello", L::americanEnglish), (Phonemes{{"h", "e", "l", "l", "o"}}));
    // Spaces are dropped, and the two bytes of ə or ʊ, emitted in separate steps, are joined into
    // one character.
    EXPECT_EQ(model.phonemize("h ə l oʊ", L::americanEnglish), (Phonemes{{"h", "ə", "l", "o", "ʊ"}}));
    // An empty word gives no result at all, unlike the blank text below, which gives an empty
    // list.
    EXPECT_EQ(model.phonemize("", L::britishEnglish), std::nullopt);
    // Blank text is text: its characters are all dropped.
    EXPECT_EQ(model.phonemize("  ", L::britishEnglish), Phonemes{std::vector<std::string>{}});
    // Bytes that end inside a multi-byte sequence are not text.
    EXPECT_EQ(model.phonemize("a\xC9", L::britishEnglish), std::nullopt);
    const Phonemes endless = model.phonemize("~", L::americanEnglish);
    ASSERT_TRUE(endless);
    // Each step adds the one-byte "a", so the length equals the limit of 128 decoding steps.
    EXPECT_EQ(endless->size(), 128u);
}

TEST(MultilingualG2PModel, MissingBundlesFailOrUnderCIGiveNothing) {
    {
        // The inner block ends this environment before the CI one below is set up.
        G2PHome h;
        MultilingualG2PModel model;
        try {
            model.phonemize("hello", MultilingualG2PLanguage::americanEnglish);
            ADD_FAILURE();
        } catch (const MultilingualG2PError& e) {
            EXPECT_EQ(e.errorDescription(),
                      "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                          (kokoroFolder(h.home.path()) / "MultilingualG2PEncoder.mlmodelc").string());
        }
    }
    G2PHome h(true);
    std::vector<std::string> warnings;
    AppLogger::setSystemLogObserver([&](auto, std::string_view, std::string_view category, std::string_view message) {
        if (category == "MultilingualG2PModel") warnings.emplace_back(message);
    });
    MultilingualG2PModel model;
    EXPECT_EQ(model.phonemize("hola", MultilingualG2PLanguage::spanish), std::nullopt);
    // Detached before the vector it refers to goes out of scope.
    AppLogger::setSystemLogObserver({});
    EXPECT_EQ(warnings, std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: hola"});
    EXPECT_THROW(model.ensureModelsAvailable(), MultilingualG2PError);
}

TEST(MultilingualG2PLanguage, CodesPrefixesAndVoices) {
    using L = MultilingualG2PLanguage;
    using Ls = MultilingualG2PLanguages;
    EXPECT_EQ(Ls::allCases().size(), 9u);
    // This prefix is ten bytes long, which the fixture decoder's index 10 relies on.
    EXPECT_EQ(Ls::prefix(L::americanEnglish), "<eng-us>: ");
    EXPECT_EQ(Ls::prefix(L::mandarinChinese), "<cmn>: ");
    EXPECT_EQ(Ls::fromRawValue("por-bz"), L::brazilianPortuguese);
    // Codes match exactly: another case, a two-letter code or an empty string finds nothing.
    for (const char* code : {"POR-BZ", "pt", ""}) EXPECT_EQ(Ls::fromRawValue(code), std::nullopt) << code;
    // The first letter picks the language and no underscore is needed ("hm"), but a lone "a" is
    // too short, and capitals do not match.
    const std::vector<std::pair<std::string, std::optional<L>>> voices = {
        {"af_heart", L::americanEnglish}, {"bm_voice", L::britishEnglish}, {"zf_001", L::mandarinChinese},
        {"hm", L::hindi},                 {"pf_x", L::brazilianPortuguese}, {"jm_kumo", L::japanese},
        {"a", std::nullopt},              {"x", std::nullopt},              {"xx_voice", std::nullopt},
        {"AF_heart", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& [voice, language] : voices) EXPECT_EQ(Ls::fromKokoroVoice(voice), language) << voice;
    for (L language : Ls::allCases()) EXPECT_EQ(Ls::fromRawValue(Ls::rawValue(language)), language);
}

}  // namespace
