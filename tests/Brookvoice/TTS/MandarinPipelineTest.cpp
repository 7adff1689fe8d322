// The polyphone model on tiny generated classifiers, and the Mandarin
// pipeline over a small hand-made dictionary with worked answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2P.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinG2pwModel.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "platform/ml/MLModel.h"
#include "tests/Brookvoice/TTS/MandarinFixtures.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using namespace mandarintest;
using speechtest::TinyModel;
using Strings = std::vector<std::string>;

// The ids are relied on by the generated classifiers: their body asserts that a row opens with 2,
// the [CLS] id, and hangBeforeZhang tests for 5, the id of 长.
MandarinBertTokenizer tokenizer() {
    return MandarinBertTokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"行", 4}, {"长", 5}, {"你", 6}});
}

// A classifier over rows of `length` whose scores `logits` sets; it may read
// `targetNext`, the token after the target.
std::shared_ptr<platform::ml::MLModel> classifier(const testsupport::TempDir& dir, const std::string& name, int length,
                                                  const std::string& outputName, int labels, const std::string& logits) {
    TinyModel m;
    m.inputs = {{"input_ids", "int32", {1, length}},
                {"attention_mask", "int32", {1, length}},
                {"token_type_ids", "int32", {1, length}},
                {"target_position", "int32", {1}}};
    // The output name is a parameter so that a test can build a model that lacks the "logits"
    // output MandarinG2pwModel asks for.
    m.outputs = {{outputName, "float32", {1, labels}}};
    // Here p counts tokens, so the character at index 0 sits at p = 1, behind [CLS]. Reading p + 1
    // stays inside the row because [SEP] follows the last character. A non-empty `logits` fragment
    // must end in a line feed, since the return statement is appended straight after it.
    m.body = "p = int(target_position[0])\n"
             "assert int(input_ids[0, 0]) == 2 and int(token_type_ids.sum()) == 0\n"
             "targetNext = int(input_ids[0, p + 1])\n"
             "scores = torch.zeros(1, " + std::to_string(labels) + ")\n" + logits +
             "return {\"" + outputName + "\": scores}";
    return platform::ml::MLModel::load(m.write(dir / (name + ".mlmodelc")));
}

// 行 reads háng before 长 and xíng elsewhere: labels ㄏㄤˊ (0) and ㄒㄧㄥˊ (1).
std::shared_ptr<MandarinG2pwModel> hangBeforeZhang(const testsupport::TempDir& dir, int length = 16) {
    // Score columns follow the catalogue's sorted labels, not its line order: ㄏㄤˊ is column 0
    // although its line comes second.
    const auto model = classifier(dir, "g2pw", length, "logits", 2,
                                  "if targetNext == 5:\n    scores[0, 0] = 1.0\nelse:\n    scores[0, 1] = 1.0\n");
    return std::make_shared<MandarinG2pwModel>(model, tokenizer(), MandarinPolyphoneCatalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n"),
                                               length);
}

TEST(MandarinG2pwModel, ChoosesAmongTheCharactersCandidates) {
    testsupport::TempDir dir;
    auto model = hangBeforeZhang(dir, 8);
    // No targets gives an empty result, even though 行 is present.
    EXPECT_TRUE(model->disambiguate({"行", "长"}, {}).empty());
    // Indices -1 and 9 lie outside the five characters and are skipped, and 长 at 1 has no
    // catalogue entry. Of the rest, 0 is followed by 长 and reads háng; 3 is followed by 行 and 4 by
    // [SEP], so both read xíng.
    const auto chosen = model->disambiguate({"行", "长", "你", "行", "行"}, {0, 1, 3, -1, 9, 4});
    EXPECT_EQ(chosen, (std::map<std::int64_t, std::string>{{0, "ㄏㄤˊ"}, {3, "ㄒㄧㄥˊ"}, {4, "ㄒㄧㄥˊ"}}));
    // Only length - 2 characters are encoded: a target beyond them is skipped.
    const Strings long_ = {"你", "你", "你", "你", "你", "你", "行", "长", "行"};
    // With length 8, six characters fit, indices 0 to 5. Index 5 is 你, which has no candidates,
    // while the 行 at 6 and at 8 were cut off.
    EXPECT_EQ(model->disambiguate(long_, {5, 6, 8}), (std::map<std::int64_t, std::string>{}));

    // Ties keep the earlier candidate; candidates beyond the scores keep the first.
    const std::string eight = "甲 ㄌ\n甲 ㄈ\n乙 ㄅ\n乙 ㄆ\n乙 ㄇ\n乙 ㄉ\n乙 ㄊ\n乙 ㄋ\n";
    // 甲 is missing here and encodes as [UNK], yet its candidates are still found, because the
    // catalogue is keyed by the character and not by its token.
    const MandarinBertTokenizer tok({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}});
    // Sorted, the eight labels run ㄅㄆㄇㄈㄉㄊㄋㄌ, so 甲 has ㄌ = 7 and ㄈ = 3. Both score 0.5, and the one
    // listed first, ㄌ, wins despite its higher index.
    MandarinG2pwModel tie(classifier(dir, "tie", 6, "logits", 8, "scores[0, 3] = 0.5\nscores[0, 7] = 0.5\n"), tok,
                          MandarinPolyphoneCatalog(eight), 6);
    EXPECT_EQ(tie.catalog().candidates("甲"), (std::vector<int>{7, 3}));
    EXPECT_EQ(tie.disambiguate({"甲"}, {0}).at(0), "ㄌ");
    // Two scores cover neither 7 nor 3. The high score at column 1 belongs to ㄆ, which is no
    // candidate of 甲, so it must not be chosen.
    MandarinG2pwModel shortScores(classifier(dir, "short", 6, "logits", 2, "scores[0, 1] = 1.0\n"), tok,
                                  MandarinPolyphoneCatalog(eight), 6);
    EXPECT_EQ(shortScores.disambiguate({"甲"}, {0}).at(0), "ㄌ");

    // The missing output shows up at the first disambiguate call, not on construction.
    MandarinG2pwModel noLogits(classifier(dir, "nologits", 6, "scores", 2, ""), tok, MandarinPolyphoneCatalog(eight), 6);
    try {
        noLogits.disambiguate({"甲"}, {0});
        ADD_FAILURE();
    } catch (const MandarinG2pwModel::InferenceError& e) {
        EXPECT_EQ(e.errorDescription(), "g2pW model output 'logits' is missing");
    }
}

// The order of readings matters: the first one is the default pick, so 行 reads xíng unless a model
// says otherwise. U+563F 嘿 has an empty list, to pass through, and U+55EF 嗯 has "ng", which
// MandarinBopomofoMap cannot encode.
MandarinPinyinDict smallDict() {
    const std::string singles = singleRecord(0x4F60, {"nǐ"}) + singleRecord(0x597D, {"hǎo", "hào"}) +
                                singleRecord(0x884C, {"xíng", "háng"}) + singleRecord(0x957F, {"zhǎng"}) +
                                singleRecord(0x6211, {"wǒ"}) + singleRecord(0x5341, {"shí"}) +
                                singleRecord(0x4E8C, {"èr"}) + singleRecord(0x4E0D, {"bù"}) +
                                singleRecord(0x662F, {"shì"}) + singleRecord(0x563F, {}) +
                                singleRecord(0x55EF, {"ng"});
    const std::string phrases = phraseRecord("你好", {"nǐ", "hǎo"}) + phraseRecord("不是", {"bù", "shì"});
    return MandarinPinyinDict(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles));
}

// Returns the error's detail, or "no error" when phonemize succeeds, so that an unexpected success
// shows up as a plain mismatch in the caller's EXPECT_EQ.
std::string inputError(const MandarinG2P& g2p, std::string_view text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& e) {
        return e.detail();
    }
    return "no error";
}

TEST(MandarinG2P, PhonemizesWithSandhiErhuaAndPassThrough) {
    const MandarinG2P g2p(smallDict(), std::nullopt, nullptr);
    // 你好 is nǐ hǎo, and the first of two third tones turns to 2, giving ㄋㄧ2ㄏㄠ3. A space ends a
    // sandhi stretch as a mark does: in the padded case 你 keeps its 3.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"你好。", "ㄋㄧ2ㄏㄠ3."},
        // Sandhi stays within the stretch between punctuation marks.
        {"你好，我", "ㄋㄧ2ㄏㄠ3,我3"},
        {"我好", "我2ㄏㄠ3"},
        {"不是", "ㄅㄨ2ㄕ十4"},
        // Numbers first: 12 reads 十二, and the 二 merges as erhua.
        {"12", "ㄕ十ㄦ2"},
        {"hello", "hello"},
        {"  你\u3000\u3000好 ", "ㄋㄧ3 ㄏㄠ3"},
        {"「你」", "“ㄋㄧ3”"},
        // Characters without readings pass through as they are.
        {"你ア😀嘿", "ㄋㄧ3ア😀嘿"},
        {"行长", "ㄒ应2ㄓㄤ3"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(g2p.phonemize(input), expected) << input;

    EXPECT_EQ(inputError(g2p, "   "), "(empty input)");
    EXPECT_EQ(inputError(g2p, "\u3000\u3000"), "(empty input)");
    std::vector<std::string> warnings;
    // The observer is process-wide and holds `warnings` by reference, so it has to be cleared
    // before this scope ends. The category filter keeps log lines of other components out of the
    // comparison.
    AppLogger::setSystemLogObserver([&](auto, std::string_view, std::string_view category, std::string_view message) {
        if (category == "MandarinG2P") warnings.emplace_back(message);
    });
    // "ng" carries no tone mark, so it becomes ng5, which has no symbols and is dropped with a
    // warning. As nothing else remains, the call fails instead of returning an empty string.
    EXPECT_EQ(inputError(g2p, "嗯"), "Mandarin G2P produced no phonemes for input '嗯'");
    AppLogger::setSystemLogObserver({});
    EXPECT_EQ(warnings, Strings{"Mandarin G2P dropped untranslatable syllable 'ng5'"});
}

TEST(MandarinG2P, CustomLexiconWinsOverPhrases) {
    MandarinG2P g2p(smallDict(), MandarinCustomLexicon::parse("好我 hao4 @ㄨ3\n你好 ni2 ni2\n"));
    // A character that opens nothing comes out before the entry's symbols; the
    // entry's syllables stay in the sandhi stretch, its symbols pass through.
    EXPECT_EQ(g2p.phonemize("我你好"), "我3ㄋㄧ2ㄋㄧ2");
    // The entry replaces the dictionary readings hǎo and wǒ: hao4 is encoded to ㄏㄠ4, and ㄨ3 is
    // copied without its '@'.
    EXPECT_EQ(g2p.phonemize("好我"), "ㄏㄠ4ㄨ3");
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    // Without the entry the dictionary phrase 你好 is back, so three third tones meet and all but
    // the last turn to 2.
    EXPECT_EQ(g2p.phonemize("我你好"), "我2ㄋㄧ2ㄏㄠ3");
}

TEST(MandarinG2P, PolyphoneModelOverridesTheDictionaryPick) {
    testsupport::TempDir dir;
    const MandarinG2P withModel(smallDict(), std::nullopt, hangBeforeZhang(dir));
    // This is the case that proves the override, as the dictionary alone gives xíng. For 行你 below,
    // model and dictionary agree.
    EXPECT_EQ(withModel.phonemize("行长"), "ㄏㄤ2ㄓㄤ3");
    EXPECT_EQ(withModel.phonemize("行你"), "ㄒㄧㄥ2ㄋㄧ3");

    // A failing model leaves the dictionary's first reading, with a warning.
    const MandarinBertTokenizer tok = tokenizer();
    const auto broken = std::make_shared<MandarinG2pwModel>(classifier(dir, "broken", 16, "scores", 2, ""), tok,
                                                            MandarinPolyphoneCatalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n"), 16);
    std::vector<std::string> warnings;
    AppLogger::setSystemLogObserver([&](auto, std::string_view, std::string_view category, std::string_view message) {
        if (category == "MandarinG2P") warnings.emplace_back(message);
    });
    EXPECT_EQ(MandarinG2P(smallDict(), std::nullopt, broken).phonemize("行长"), "ㄒ应2ㄓㄤ3");
    AppLogger::setSystemLogObserver({});
    // The text in brackets is the InferenceError's own description, carried into the warning.
    EXPECT_EQ(warnings, Strings{"g2pW disambiguation failed (g2pW model output 'logits' is missing) — falling back to dict pick"});

    // Segmentation present: the run is cut into words and read the same.
    const MandarinG2P segmented(smallDict(), MandarinJiebaHmm(smallHmmTables()), nullptr);
    // The comma splits the text into two stretches, each cut into words separately: 我 | 我 | 我 and
    // 你好 | 我. In both, the third tones 3 3 3 become 2 2 3, across word borders too.
    EXPECT_EQ(segmented.phonemize("我我我，你好我"), "我2我2我3,ㄋㄧ2ㄏㄠ2我3");
}

TEST(MandarinG2P, NormalisesPunctuationAndSpacing) {
    // Ideographic spaces count as blanks. Blanks at either end go, and a run inside becomes one
    // space, so a text of blanks alone ends up empty. Both ， and 、 turn into a plain comma.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u3000（你）！？", "(你)!?"},
        {"你，我、他。", "你,我,他."},
        {"甲；乙：丙／丁", "甲;乙:丙/丁"},
        {"『引』「用」", "“引”“用”"},
        {"a \t\n b\u3000\u3000", "a b"},
        {" \n ", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinG2P::normalizeText(input), expected) << input;
}

TEST(MandarinG2P, LooksLikeHanzi) {
    // One Han character anywhere is enough, as in "abc中". The escapes are the first code points of
    // their CJK blocks, so an off-by-one at a lower bound fails here.
    for (const char* yes : {"〇", "abc中", "\U00020000", "\u3400", "\uF900", "\U00030000"})
        EXPECT_TRUE(MandarinG2P::looksLikeHanzi(yes)) << yes;
    // U+3006 sits directly below 〇, U+3007, which counts as Han. Kana and bopomofo do not count.
    for (const char* no : {"", "カタカナ", "hello", "ㄅㄆ", "\u3006"}) EXPECT_FALSE(MandarinG2P::looksLikeHanzi(no)) << no;
}

}  // namespace
