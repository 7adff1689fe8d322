// The Mandarin tables and rules on small hand-made inputs with worked
// answers: the reading dictionary, segmentation, the polyphone catalogue and
// tokenizer, numbers, pinyin and symbols, sandhi and erhua, the user lexicon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBertTokenizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinBopomofoMap.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinCustomLexicon.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinErhua.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmm.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinJiebaHmmTables.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinNumberNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinDict.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPinyinNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinPolyphoneCatalog.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinToneSandhi.h"
#include "Brookvoice/TTS/FrontEnd/Mandarin/MandarinToneSandhiPOS.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "tests/Brookvoice/TTS/MandarinFixtures.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using namespace mandarintest;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;
using Strings = std::vector<std::string>;

// Catches the named error type and returns its text. An exception of another type passes through
// to GoogleTest, which fails the test, and an action that throws nothing is recorded as a failure
// here.
template <class Error>
std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    ADD_FAILURE() << "no error of the expected type";
    return {};
}

TEST(MandarinPinyinDict, ParsesRecordsAndLaterOnesWin) {
    // 你, U+4F60, comes twice. The second record replaces the whole list of the first rather than
    // adding to it, and its empty reading is kept as it is.
    const std::string singles = singleRecord(0x884C, {"xíng", "háng"}) + singleRecord(0x4F60, {"nǐ"}) +
                                singleRecord(0x4F60, {"ní", ""}) + singleRecord(0x1F600, {});
    // An empty phrase is a valid key. 你好 is repeated with another first syllable to show that the
    // later record wins here as well.
    const std::string phrases = phraseRecord("你好", {"nǐ", "hǎo"}) + phraseRecord("银行行长", {"yín", "háng", "háng", "zhǎng"}) +
                                phraseRecord("", {"x"}) + phraseRecord("你好", {"ní", "hǎo"});
    const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(phrases), MandarinPinyinDict::parseSingles(singles));
    EXPECT_EQ(dict.singles().at(0x884C), (Strings{"xíng", "háng"}));
    EXPECT_EQ(dict.singles().at(0x4F60), (Strings{"ní", ""}));
    EXPECT_EQ(dict.singles().at(0x1F600), Strings{});
    EXPECT_EQ(dict.phrases().at("你好"), (Strings{"ní", "hǎo"}));
    EXPECT_EQ(dict.phrases().at(""), Strings{"x"});
    // The length is in characters, not bytes: 银行行长 counts 4 although it takes 12 bytes in UTF-8.
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);

    testsupport::TempDir dir;
    // Empty files are valid and give empty tables. The longest phrase length is then 1, not 0.
    const auto empty = MandarinPinyinDict::load(dir.write("s.bin", ""), dir.write("p.bin", ""));
    EXPECT_TRUE(empty.singles().empty());
    EXPECT_TRUE(empty.phrases().empty());
    EXPECT_EQ(empty.maxPhraseCharCount(), 1);
    // A missing file surfaces as a filesystem error and not as LoadError. p.bin exists from the
    // load above, so the singles file is the one at fault.
    EXPECT_THROW(MandarinPinyinDict::load(dir / "missing.bin", dir / "p.bin"), std::filesystem::filesystem_error);
}

TEST(MandarinPinyinDict, RefusesAShortOrMalformedFileWhole) {
    // A valid record stands before each bad one, so a parser that merely stopped at the damage and
    // returned what it had would fail these cases.
    const std::string good = singleRecord(0x4E00, {"yī"});
    const std::string goodPhrase = phraseRecord("一个", {"yí", "gè"});
    // The cuts follow the record layout: four bytes of code point and one of reading count make a
    // header of 5. Four bytes are too few for it, five leave the reading's length out, and eight
    // end inside the text of dīng. "\xC3" is complete in length but is a UTF-8 lead byte without
    // its continuation.
    const std::vector<std::pair<std::string, std::string>> singles = {
        {good + std::string("\x00\x4E\x00\x00", 4), "singles"},
        {good + singleRecord(0x4E01, {"dīng"}).substr(0, 5), "singles pinyin"},
        {good + singleRecord(0x4E01, {"dīng"}).substr(0, 8), "singles pinyin payload"},
        {good + singleRecord(0x4E01, {"\xC3"}), "singles pinyin utf8"},
    };
    for (const auto& [data, name] : singles)
        EXPECT_EQ(errorText<MandarinPinyinDict::LoadError>([&] { MandarinPinyinDict::parseSingles(data); }),
                  "Mandarin G2P dict " + name + " is truncated");
    // Two length bytes plus the six bytes of 一个: the record stops just before its reading count.
    const std::string noCount = phraseRecord("一个", {}).substr(0, 2 + 6);
    // For 一 the reading count is the sixth byte, after two of length and three of text. Cutting at
    // 6 loses the reading's length, and cutting at 7 keeps that length but none of its text.
    // "\xE4\xB8" is the first two of the three bytes of 一, so it is not valid UTF-8.
    const std::vector<std::pair<std::string, std::string>> phrases = {
        {goodPhrase + "\x01\x00", "phrases"},
        {goodPhrase + noCount, "phrases payload"},
        {goodPhrase + phraseRecord("\xFF\xFE", {"a"}), "phrases utf8"},
        {goodPhrase + phraseRecord("一", {"yī"}).substr(0, 6), "phrases pinyin"},
        {goodPhrase + phraseRecord("一", {"yī"}).substr(0, 7), "phrases pinyin payload"},
        {goodPhrase + phraseRecord("一", {"\xE4\xB8"}), "phrases pinyin utf8"},
    };
    for (const auto& [data, name] : phrases)
        EXPECT_EQ(errorText<MandarinPinyinDict::LoadError>([&] { MandarinPinyinDict::parsePhrases(data); }),
                  "Mandarin G2P dict " + name + " is truncated");
}

TEST(MandarinJiebaHmm, ViterbiCutsRunsIntoWords) {
    const MandarinJiebaHmm hmm(smallHmmTables());
    EXPECT_EQ(hmm.segment(""), Strings{});
    EXPECT_EQ(hmm.segment("你"), Strings{"你"});
    EXPECT_EQ(hmm.segment("我你好"), (Strings{"我", "你好"}));
    // Words can repeat without anything between them: 好 closes one, and the next 你 opens another.
    EXPECT_EQ(hmm.segment("你好你好我"), (Strings{"你好", "你好", "我"}));
    // Characters the table lacks, even made of several scalars, still come
    // back: the words always rebuild the input.
    for (const std::string run : {"我x好", "e\u0301我", "你好x\u0301y"}) {
        std::string joined;
        for (const auto& word : hmm.segment(run)) joined += word;
        EXPECT_EQ(joined, run);
    }
}

TEST(MandarinJiebaHmmTables, ParsesChecksAndEncodes) {
    const MandarinJiebaHmmTables tables = smallHmmTables();
    // The sizes follow from four states with four-byte scores: 4 × 4 = 16 for start and 4 × 4 × 4
    // = 64 for trans. An emit record is a four-byte code point plus four scores, 20 bytes, and
    // three characters make 60.
    const auto encoded = tables.encoded();
    EXPECT_EQ(encoded.start.size(), 16u);
    EXPECT_EQ(encoded.trans.size(), 64u);
    EXPECT_EQ(encoded.emit.size(), 60u);
    // Encoding and parsing must be exact inverses, so the tables are compared for equality with no
    // tolerance.
    const MandarinJiebaHmmTables parsed(encoded.start, encoded.trans, encoded.emit);
    EXPECT_EQ(parsed.start(), tables.start());
    EXPECT_EQ(parsed.trans(), tables.trans());
    EXPECT_EQ(parsed.emit(), tables.emit());
    // Emission records come out in ascending code-point order.
    std::uint32_t first = 0;
    // 你 is U+4F60, below 好 at U+597D and 我 at U+6211, so its record has to come first.
    std::memcpy(&first, encoded.emit.data(), 4);
    EXPECT_EQ(first, 0x4F60u);

    testsupport::TempDir dir;
    // load takes a directory and finds the three tables by these fixed names.
    dir.write("jieba_hmm_start.bin", encoded.start);
    dir.write("jieba_hmm_trans.bin", encoded.trans);
    dir.write("jieba_hmm_emit.bin", encoded.emit);
    EXPECT_EQ(MandarinJiebaHmmTables::load(dir.path()).emit().size(), 3u);

    using E = MandarinJiebaHmmTables::LoadError;
    const auto fail = [&](std::string_view s, std::string_view t, std::string_view e) {
        return errorText<E>([&] { MandarinJiebaHmmTables(s, t, e); });
    };
    // start and trans must have their exact size, one byte less or more is refused, while emit may
    // hold any whole number of 20-byte records. 59 bytes is one short of three.
    EXPECT_EQ(fail(encoded.start.substr(1), encoded.trans, encoded.emit),
              "Jieba HMM table start has size 15 bytes, expected 16");
    EXPECT_EQ(fail(encoded.start, encoded.trans + "x", encoded.emit), "Jieba HMM table trans has size 65 bytes, expected 64");
    EXPECT_EQ(fail(encoded.start, encoded.trans, encoded.emit.substr(0, 59)),
              "Jieba HMM table emit (size not a multiple of 20) is truncated");
    // Offset 20 is the code point of the second record, so the check has to reach past the first.
    // U+D800 is a surrogate and no character of its own.
    std::string surrogate = encoded.emit;
    const std::uint32_t bad = 0xD800;
    std::memcpy(surrogate.data() + 20, &bad, 4);
    EXPECT_EQ(fail(encoded.start, encoded.trans, surrogate), "Jieba HMM table emit codepoint U+D800 is truncated");
    // One past U+10FFFF, the last Unicode code point. It overwrites the surrogate in the same
    // place.
    const std::uint32_t tooBig = 0x110000;
    std::memcpy(surrogate.data() + 20, &tooBig, 4);
    EXPECT_EQ(fail(encoded.start, encoded.trans, surrogate), "Jieba HMM table emit codepoint U+110000 is truncated");
    // Thirty bytes are one and a half records. The start and trans files stay valid, so load must
    // fail because of emit.
    dir.write("jieba_hmm_emit.bin", encoded.emit.substr(0, 30));
    EXPECT_THROW(MandarinJiebaHmmTables::load(dir.path()), E);
}

TEST(MandarinPolyphoneCatalog, ParsesLabelsAndCandidates) {
    // Mixes what the parser has to accept: a comment, CR LF and LF line ends, a blank line, a
    // space or a tab as separator, and a repeated pair. A line is split at its first separator
    // only, so "ㄓㄤˇ extra" stays one label.
    const MandarinPolyphoneCatalog catalog("# comment\r\n行 ㄒㄧㄥˊ\n   \n行\tㄏㄤˊ\n长 ㄓㄤˇ extra\n行 ㄒㄧㄥˊ\n");
    EXPECT_EQ(catalog.chars(), (Strings{"行", "长"}));
    // Labels are unique and sorted, which fixes the model's score columns regardless of line
    // order.
    EXPECT_EQ(catalog.labels(), (Strings{"ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ extra"}));
    // Candidates keep the order of their lines, so xíng (1) comes before háng (0), and the
    // repeated line adds nothing. The order matters, since MandarinG2pwModel falls back to the
    // first candidate.
    EXPECT_EQ(catalog.candidates("行"), (std::vector<int>{1, 0}));
    EXPECT_EQ(catalog.candidates("x"), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(2), "ㄓㄤˇ extra");
    // An index outside 0 to 2 gives nullopt on either side instead of throwing.
    EXPECT_EQ(catalog.bopomofo(3), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(0), "ㄏㄤ2");

    using C = MandarinPolyphoneCatalog;
    // The tone mark at the end becomes a digit. A syllable without a mark is first tone and gets
    // 1, the dot ˙ is the neutral tone 5, and an empty string stays empty instead of turning into
    // "1".
    EXPECT_EQ(C::toneDigitForm("ㄓㄨㄥˋ"), "ㄓㄨㄥ4");
    EXPECT_EQ(C::toneDigitForm("ㄓㄨㄥ"), "ㄓㄨㄥ1");
    EXPECT_EQ(C::toneDigitForm("ㄇㄚ˙"), "ㄇㄚ5");
    EXPECT_EQ(C::toneDigitForm("ㄇㄚˇ"), "ㄇㄚ3");
    EXPECT_EQ(C::toneDigitForm(""), "");

    // One bad line refuses the whole text, even after a good one, and the message quotes that
    // line.
    EXPECT_EQ(errorText<C::LoadError>([] { C("行 ㄒㄧㄥˊ\n行\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
    EXPECT_EQ(errorText<C::LoadError>([] { C("行长 ㄒㄧㄥˊ\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '行长'");
    // Trailing blanks of a line go before it is split.
    EXPECT_EQ(errorText<C::LoadError>([] { C("行 \u3000\n"); }),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '行'");
}

TEST(MandarinBertTokenizer, EncodesFixedLengthRows) {
    testsupport::TempDir dir;
    // A token's id is its line number from 0, so the blank line has to keep its place: without it
    // 好 would be 5 instead of 6. The CR LF copy must give the same tokens, with no carriage return
    // left in them.
    const auto lf = MandarinBertTokenizer::load(dir.write("lf.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n\n好\n"));
    const auto crlf = MandarinBertTokenizer::load(dir.write("crlf.txt", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n你\r\n\r\n好\r\n"));
    EXPECT_EQ(lf.vocab(), crlf.vocab());
    EXPECT_EQ(lf.vocab().size(), 7u);  // the empty token of line 5 counts, the final line feed adds none
    EXPECT_EQ(lf.vocab().at("好"), 6);
    EXPECT_EQ(lf.clsId(), 2);

    // The row reads [CLS] 2, 你 4, [UNK] 1 for x, 好 6, [SEP] 3 and then padding 0. The mask covers
    // the three characters plus the two special tokens, hence 5.
    const auto three = lf.encode({"你", "x", "好"}, 512);
    EXPECT_EQ(three.inputIds.size(), 512u);
    EXPECT_EQ((std::vector<std::int32_t>(three.inputIds.begin(), three.inputIds.begin() + 6)),
              (std::vector<std::int32_t>{2, 4, 1, 6, 3, 0}));
    EXPECT_EQ(std::count(three.attentionMask.begin(), three.attentionMask.end(), 1), 5);
    EXPECT_EQ(three.attentionMask[5], 0);
    EXPECT_EQ(three.tokenTypeIds, std::vector<std::int32_t>(512, 0));
    // [CLS] takes position 0, so character i sits at i + 1. This is the position the polyphone
    // model is given for its target.
    EXPECT_EQ(three.tokenPositionForChar, (std::vector<std::int64_t>{1, 2, 3}));

    // A row of 512 leaves 510 places between [CLS] and [SEP]. The characters are cut, never the
    // closing [SEP], and the number of positions tells a caller how many characters were encoded.
    const auto many = lf.encode(std::vector<std::string>(600, "你"), 512);
    EXPECT_EQ(many.inputIds.size(), 512u);
    EXPECT_EQ(many.inputIds.back(), lf.sepId());
    EXPECT_EQ(many.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(std::count(many.attentionMask.begin(), many.attentionMask.end(), 0), 0);

    using E = MandarinBertTokenizer::LoadError;
    // An empty vocabulary lacks all four special tokens, and the error names [CLS]. The next one
    // has the other three, so it must name [PAD].
    EXPECT_EQ(errorText<E>([&] { MandarinBertTokenizer::load(dir.write("e.txt", "")); }),
              "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(errorText<E>([&] { MandarinBertTokenizer::load(dir.write("n.txt", "[CLS]\n[SEP]\n[UNK]\n")); }),
              "BERT vocab is missing required special token '[PAD]'");
}

TEST(MandarinNumberNormalizer, ReadsDatesTimesMoneyAndNumbers) {
    // The more specific pattern has to win: 2024/1/15 is a date, while 3/4 is a fraction, read
    // denominator first. Trailing zeros of a decimal go, so 12.50 reads as 12.5 and 3.0 as 3. A
    // leading 一 is dropped for 10 to 19 but kept in 110, 一百一十. Seventeen digits are read one by
    // one, and twenty, more than 64 bits can hold, stay as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024年1月15日", "二零二四年一月十五日"},
        {"2024年1月15号", "二零二四年一月十五日"},
        {"2024-01-15", "二零二四年一月十五日"},
        {"2024/1/15", "二零二四年一月十五日"},
        {"2024年3月", "二零二四年三月"},
        {"1998年", "一九九八年"},
        {"10:30", "十点三十分"},
        {"9:05", "九点五分"},
        {"10:00", "十点零分"},
        {"10:30:15", "十点三十分十五秒"},
        {"$5", "五美元"},
        {"¥12.50", "十二点五元"},
        {"￥3", "三元"},
        {"€3", "三欧元"},
        {"£0.5", "零点五英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"3.14", "三点一四"},
        {"3.0", "三"},
        {"3.10", "三点一"},
        {"10", "十"},
        {"15", "十五"},
        {"20", "二十"},
        {"100", "一百"},
        {"105", "一百零五"},
        {"110", "一百一十"},
        {"1005", "一千零五"},
        {"1050", "一千零五十"},
        {"1200", "一千二百"},
        {"2000", "二千"},
        {"2024", "二千零二十四"},
        {"10000", "一万"},
        {"10010", "一万零一十"},
        {"10015", "一万零一十五"},
        {"100000000", "一亿"},
        {"100010000", "一亿零一万"},
        {"100001000", "一亿一千"},
        {"1000000000000", "一兆"},
        {"05", "五"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"99999999999999999999", "99999999999999999999"},
        {"我有3个苹果", "我有三个苹果"},
        {"没有数字", "没有数字"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-15), "负十五");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(0), "零");
    // Nothing before the point means nothing is read there, whereas "0.5" above gives 零点五.
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
    // Characters without a reading, like 'a', are left out, and the Arabic-Indic digit ٣ is read
    // as 3.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-1.2a٣"), "负一点二三");
}

TEST(MandarinPinyin, NormalisesAndParsesSyllables) {
    using N = MandarinPinyinNormalizer;
    // The mark becomes the tone number, no mark means 5, and ü becomes v. Letter case is kept, and
    // with two marks the last one counts: xíàn gives 4.
    const std::vector<std::pair<std::string, Syllable>> marked = {
        {"lǜ", {"lv", 4}}, {"nü", {"nv", 5}}, {"ḿ", {"m", 2}}, {"ma", {"ma", 5}},
        {"Mā", {"Ma", 1}}, {"zhōng", {"zhong", 1}}, {"ň", {"n", 3}}, {"xíàn", {"xian", 4}},
    };
    for (const auto& [text, syllable] : marked) EXPECT_EQ(N::normalize(text), syllable) << text;
    // Stricter than normalize: a base of plain letters or ü must be followed by a digit from 1 to
    // 5. A tone mark, an apostrophe, a missing base and the digits 0 and 6 each give nullopt. Here
    // the base is lowercased.
    const std::vector<std::pair<std::string, std::optional<Syllable>>> digits = {
        {"Zhong1", Syllable{"zhong", 1}}, {"lü4", Syllable{"lv", 4}}, {"lv4", Syllable{"lv", 4}},
        {"ma5", Syllable{"ma", 5}},       {"LÜ3", Syllable{"lv", 3}},  {"ma6", std::nullopt},
        {"ma", std::nullopt},             {"1", std::nullopt},        {"zhōng1", std::nullopt},
        {"xi'an1", std::nullopt},         {"", std::nullopt},         {"ma0", std::nullopt},
    };
    for (const auto& [text, syllable] : digits) EXPECT_EQ(N::parseDigitForm(text), syllable) << text;
}

TEST(MandarinBopomofoMap, EncodesSyllables) {
    struct Case {
        std::string base;
        int tone;
        bool erhua;
        std::optional<std::string> expected;
    };
    // Some finals have a symbol of their own, as 中 in zhong. The initial can change the final: un
    // is 文 after l but 云 after j, and i is 十 after sh and r but ㄭ after z. For erhua, ㄦ goes
    // before the tone digit. Tones outside 1 to 5 add no digit, and a syllable with no mapping
    // gives nullopt.
    const std::vector<Case> cases = {
        {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"}, {"zi", 5, false, "ㄗㄭ5"},
        {"ri", 4, false, "ㄖ十4"},    {"ju", 4, false, "ㄐㄩ4"},  {"xue", 2, false, "ㄒ月2"},
        {"gui", 4, false, "ㄍ为4"},   {"lun", 2, false, "ㄌ文2"}, {"liu", 2, false, "ㄌ又2"},
        {"jun", 1, false, "ㄐ云1"},   {"yue", 4, false, "月4"},   {"you", 3, false, "又3"},
        {"er", 2, false, "ㄦ2"},      {"hua", 1, true, "ㄏ穵ㄦ1"}, {"lv", 4, false, "ㄌㄩ4"},
        {"quan", 2, false, "ㄑ元2"},  {"m", 2, false, "ㄇ2"},     {"ma", 0, false, "ㄇㄚ"},
        {"ma", 7, false, "ㄇㄚ"},     {"ng", 2, false, std::nullopt}, {"hm", 1, false, std::nullopt},
        {"yo", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.expected) << c.base;
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    for (const char* mark : {" ", "—", "…", "\"", "“", "”", "/"}) EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().count(mark));
    // 、 is not in the set; MandarinG2P::normalizeText turns it into a comma beforehand.
    EXPECT_FALSE(MandarinBopomofoMap::allowedPunctuation().count("、"));
}

Syllables syl(std::initializer_list<std::pair<const char*, int>> list) {
    Syllables out;
    for (auto [base, tone] : list) out.push_back({base, tone, false});
    return out;
}

TEST(MandarinSandhi, ErhuaAndFlatToneSandhi) {
    struct Case {
        Syllables input, expected;
    };
    // Takes the list by value, so marking a syllable leaves the caller's list alone.
    auto withErhua = [](Syllables s, std::size_t i) { s[i].erhua = true; return s; };
    // An er is folded into the syllable before it, which keeps its own tone: shi2 er4 becomes shi2
    // with erhua. It stays when nothing precedes it, or when the one before is itself er or has an
    // empty base. In ni er er one er is folded, and the second remains.
    const std::vector<Case> erhua = {
        {syl({{"hua", 1}, {"er", 5}}), withErhua(syl({{"hua", 1}}), 0)},
        {syl({{"er", 2}, {"er", 5}}), syl({{"er", 2}, {"er", 5}})},
        {syl({{"ni", 3}, {"er", 2}, {"er", 5}}), withErhua(syl({{"ni", 3}, {"er", 5}}), 0)},
        {syl({{"er", 4}}), syl({{"er", 4}})},
        {syl({{"shi", 2}, {"er", 4}}), withErhua(syl({{"shi", 2}}), 0)},
        {syl({{"", 1}, {"er", 4}}), syl({{"", 1}, {"er", 4}})},
    };
    // Copied per case, because merge edits the list in place and the table is const.
    for (auto c : erhua) {
        MandarinErhua::merge(c.input);
        EXPECT_EQ(c.input, c.expected);
    }
    // bu4 turns to 2 before a fourth tone. yi1 turns to 2 before a fourth tone and to 4 before a
    // first or third, but keeps 1 before a neutral ge. In a run of third tones all but the last
    // become 2.
    const std::vector<Case> sandhi = {
        {syl({{"bu", 4}, {"shi", 4}}), syl({{"bu", 2}, {"shi", 4}})},
        {syl({{"bu", 4}, {"hao", 3}}), syl({{"bu", 4}, {"hao", 3}})},
        {syl({{"yi", 1}, {"ding", 4}}), syl({{"yi", 2}, {"ding", 4}})},
        {syl({{"yi", 1}, {"tian", 1}}), syl({{"yi", 4}, {"tian", 1}})},
        {syl({{"yi", 1}, {"ge", 5}}), syl({{"yi", 1}, {"ge", 5}})},
        {syl({{"ni", 3}, {"hao", 3}}), syl({{"ni", 2}, {"hao", 3}})},
        {syl({{"wo", 3}, {"hen", 3}, {"hao", 3}}), syl({{"wo", 2}, {"hen", 2}, {"hao", 3}})},
        {syl({{"yi", 1}, {"bai", 3}}), syl({{"yi", 4}, {"bai", 3}})},
        {syl({{"hao", 3}}), syl({{"hao", 3}})},
        // Decisions read the tones as they were: yi before yi.
        {syl({{"yi", 1}, {"yi", 1}, {"shi", 4}}), syl({{"yi", 4}, {"yi", 2}, {"shi", 4}})},
    };
    for (auto c : sandhi) {
        MandarinToneSandhi::apply(c.input);
        EXPECT_EQ(c.input, c.expected);
    }
}

TEST(MandarinSandhi, WordAwareRules) {
    using W = MandarinToneSandhiPOS::WordRange;
    // Word ranges are half open, {first, end}, with one tag per word. bu between two equal verbs
    // keeps its 4 although a fourth tone follows; bu4 qu4 below, without the repeated verb, does
    // change to 2.
    auto s = syl({{"yao", 4}, {"bu", 4}, {"yao", 4}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 2}, W{2, 3}}, {"v", "d", "v"});
    EXPECT_EQ(s, syl({{"yao", 4}, {"bu", 4}, {"yao", 4}}));
    s = syl({{"bu", 4}, {"qu", 4}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 2}}, {"d", "v"});
    EXPECT_EQ(s, syl({{"bu", 2}, {"qu", 4}}));
    // Tagged as numeral and measure word, yi keeps tone 1 before ge4. In the next case yi and
    // ding4 form a single word, and yi changes to 2.
    s = syl({{"yi", 1}, {"ge", 4}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 2}}, {"m", "q"});
    EXPECT_EQ(s, syl({{"yi", 1}, {"ge", 4}}));
    s = syl({{"yi", 1}, {"ding", 4}});
    MandarinToneSandhiPOS::apply(s, {W{0, 2}}, {"d"});
    EXPECT_EQ(s, syl({{"yi", 2}, {"ding", 4}}));
    // Three third tones depend on the grouping. Two plus one gives 2 2 3, while one plus two, as
    // in xiao | lao hu, leaves the first word at 3 and changes only lao.
    s = syl({{"zhan", 3}, {"lan", 3}, {"guan", 3}});
    MandarinToneSandhiPOS::apply(s, {W{0, 2}, W{2, 3}}, {"n", "n"});
    EXPECT_EQ(s, syl({{"zhan", 2}, {"lan", 2}, {"guan", 3}}));
    s = syl({{"xiao", 3}, {"lao", 3}, {"hu", 3}});
    MandarinToneSandhiPOS::apply(s, {W{0, 1}, W{1, 3}}, {"a", "n"});
    EXPECT_EQ(s, syl({{"xiao", 3}, {"lao", 2}, {"hu", 3}}));
}

// Checks the error kind on the way and returns the detail. Text that parses is recorded as a
// failure together with the text itself, since the callers loop over many inputs.
std::string lexiconError(std::string_view text) {
    try {
        MandarinCustomLexicon::parse(text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.detail();
    }
    ADD_FAILURE() << "accepted: " << text;
    return {};
}

TEST(MandarinCustomLexicon, ParsesEntriesStrictly) {
    using T = MandarinCustomLexicon::Token;
    EXPECT_TRUE(MandarinCustomLexicon::parse("").isEmpty());
    // Comments and blank lines make no entries, so the longest key is 0 characters.
    EXPECT_EQ(MandarinCustomLexicon::parse("# only\n\n   \n").maxKeyCharCount(), 0);

    // Covers the accepted spellings: tab, several spaces or an ideographic space as separator,
    // blanks before the word, capitals in pinyin, and '@' symbols beside plain syllables in one
    // entry.
    const std::string lf = "# places\n重庆\tchong2  QING4\n  绿 lü4\n行 @ㄏ王2 xing2\n重庆市\u3000@ㄕ十4\n";
    const auto lexicon = MandarinCustomLexicon::parse(lf);
    EXPECT_EQ(lexicon.count(), 4u);
    EXPECT_EQ(lexicon.maxKeyCharCount(), 3);
    EXPECT_EQ(lexicon.entries().at("重庆"), (std::vector<T>{T::makeSyllable({"chong", 2}), T::makeSyllable({"qing", 4})}));
    EXPECT_EQ(lexicon.entries().at("绿"), std::vector<T>{T::makeSyllable({"lv", 4})});
    EXPECT_EQ(lexicon.entries().at("行"), (std::vector<T>{T::makeBopomofo("ㄏ王2"), T::makeSyllable({"xing", 2})}));
    EXPECT_EQ(lexicon.entries().at("重庆市"), std::vector<T>{T::makeBopomofo("ㄕ十4")});
    // CR LF line ends read like LF ones.
    std::string crlf;
    // Rewrites each line feed as CR LF. A carriage return left in a word or token would make the
    // two lexicons unequal.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(MandarinCustomLexicon::parse(crlf), lexicon);

    const std::vector<std::pair<std::string, std::string>> errors = {
        {"重庆\n", "line 1 has no tokens: '重庆'"},
        {"# c\n\n 重庆 \t\n", "line 3 has no tokens: '重庆'"},
        {"行 xing2\n行 xing2\n", "duplicate word '行' on line 2"},
        {"绿 lü4 # note", "'绿' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zhong", "'中' has invalid pinyin token 'zhong' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zhong6", "'中' has invalid pinyin token 'zhong6' (expected base+tone-digit, e.g. 'zi4')"},
        {"中 zhōng1", "'中' has invalid pinyin token 'zhōng1' (expected base+tone-digit, e.g. 'zi4')"},
        {"西安 xi'an1", "'西安' has invalid pinyin token 'xi'an1' (expected base+tone-digit, e.g. 'zi4')"},
        {"嗯 ng2", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        {"中 @", "'中' has a bare '@' token"},
        {"中 @ㄓa1", "'中' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
    };
    for (const auto& [text, detail] : errors) EXPECT_EQ(lexiconError(text), "MandarinCustomLexicon: " + detail) << text;

    // Raw entries do not pass through the line parser, so empty words, lists and tokens, which
    // splitting a line would not produce, need checks of their own.
    const auto rawError = [](const std::map<std::string, std::vector<std::string>>& entries) {
        try {
            MandarinCustomLexicon::fromRawEntries(entries);
        } catch (const KokoroAneError& e) {
            return e.detail();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(rawError({{"", {"a1"}}}), "MandarinCustomLexicon: empty word");
    EXPECT_EQ(rawError({{"中", {}}}), "MandarinCustomLexicon: '中' has no tokens");
    EXPECT_EQ(rawError({{"中", {"zhong1", ""}}}), "MandarinCustomLexicon: '中' has an empty token");
    // Tokens go through the same syllable parsing as file text, capitals included.
    EXPECT_EQ(MandarinCustomLexicon::fromRawEntries({{"中", {"ZHONG1"}}}).entries().at("中"),
              std::vector<T>{T::makeSyllable({"zhong", 1})});
}

TEST(MandarinCustomLexicon, LongestMatchMergeAndFiles) {
    using T = MandarinCustomLexicon::Token;
    const MandarinCustomLexicon lexicon({{"重", {T::makeSyllable({"zhong", 4})}},
                                         {"重庆", {T::makeSyllable({"chong", 2}), T::makeSyllable({"qing", 4})}}});
    const Strings text = {"重", "庆", "市"};
    ASSERT_TRUE(lexicon.longestMatch(text, 0));
    // 重 and 重庆 both match at 0, and the longer one wins.
    EXPECT_EQ(lexicon.longestMatch(text, 0)->length, 2);
    EXPECT_EQ(lexicon.longestMatch(text, 0)->tokens.size(), 2u);
    // No entry begins with 市. Index 3 is the end of the text, which is allowed and matches
    // nothing.
    EXPECT_EQ(lexicon.longestMatch(text, 2), std::nullopt);
    EXPECT_EQ(lexicon.longestMatch(text, 3), std::nullopt);
    // When the text ends before 重庆 can match, the shorter entry is still found.
    EXPECT_EQ(lexicon.longestMatch({"重"}, 0)->length, 1);
    EXPECT_EQ(MandarinCustomLexicon::empty().longestMatch(text, 0), std::nullopt);

    const MandarinCustomLexicon mine({{"行", {T::makeSyllable({"xing", 2})}}, {"长", {T::makeSyllable({"chang", 2})}}});
    const MandarinCustomLexicon theirs({{"行", {T::makeSyllable({"hang", 2})}}, {"银行行", {T::makeBopomofo("ㄏ王2")}}});
    // For a word in both, the argument's entry replaces the receiver's: 行 ends up as hang2. The
    // longest key has to be worked out anew, from 1 in `mine` to 3 for 银行行, or longestMatch could
    // miss the longer word.
    const auto merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.entries().at("行"), std::vector<T>{T::makeSyllable({"hang", 2})});
    EXPECT_EQ(merged.maxKeyCharCount(), 3);

    testsupport::TempDir dir;
    EXPECT_EQ(MandarinCustomLexicon::load(dir.write("ok.txt", "行 hang2\r\n")).count(), 1u);
    // The byte 0xFF cannot occur in UTF-8. It refuses the whole file, good first line included,
    // and the message names the path.
    const auto bad = dir.write("bad.txt", "行 hang2\n\xFF\n");
    try {
        MandarinCustomLexicon::load(bad);
        ADD_FAILURE();
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.detail(), "MandarinCustomLexicon: file is not valid UTF-8 at " + bad.string());
    }
    // A missing file is reported as a filesystem error, not as KokoroAneError, so a caller has two
    // kinds to handle.
    EXPECT_THROW(MandarinCustomLexicon::load(dir / "missing.txt"), std::filesystem::filesystem_error);
}

}  // namespace
