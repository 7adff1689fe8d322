// English text before phonemization: the number normaliser, the say-as
// readings and the SSML subset, as tables of input and expected output.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Brookvoice/TTS/FrontEnd/EnglishTextNormalizer.h"
#include "Brookvoice/TTS/FrontEnd/SSMLProcessor.h"
#include "Brookvoice/TTS/FrontEnd/SayAsInterpreter.h"

namespace {

using namespace brookvoice;

// Guarded inputs come back unchanged. A clock time needs a valid twelve-hour value and a full am
// or pm, so 13:30pm, 7:30p and a bare 10:30 stay. Digits touching letters, comma groups, several
// dots, mismatched or capital ordinal suffixes and a number too big for 64 bits stay as well. A
// leading zero switches to digit-by-digit reading, as in 007. Compound numbers are joined by
// spaces here, where SayAsInterpreter uses hyphens.
TEST(EnglishTextNormalizer, ReadsNumbersAndLeavesGuardedOnesAlone) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Meet at 7:30am", "Meet at seven thirty a m"},
        {"at 7:30 P.M. sharp", "at seven thirty p m sharp"},
        {"10:00 pm", "ten o'clock p m"},
        {"1:05a.m", "one oh five a m"},
        {"7:30p later", "7:30p later"},
        {"13:30pm", "13:30pm"},
        {"10:30", "10:30"},
        {"pi is 3.14", "pi is three point one four"},
        {"0.5", "zero point five"},
        {"1.2.3", "1.2.3"},
        {"1,000 people", "1,000 people"},
        {"mp3 and 3D", "mp3 and 3D"},
        {"5 p.m.", "five p.m."},
        {"2nd-hand", "second-hand"},
        {"21st", "twenty first"},
        {"the 3rd and 112th", "the third and one hundred twelfth"},
        {"11st 22th 3RD", "11st 22th 3RD"},
        {"agent 007", "agent zero zero seven"},
        {"0", "zero"},
        {"1234 apples", "one thousand two hundred thirty four apples"},
        {"99999999999999999999", "99999999999999999999"},
        {"(42)", "(forty two)"},
        {"no digits here", "no digits here"},
        {"", ""},
    };
    // The input is streamed into the message so that a failure names its row, and EXPECT lets the
    // remaining rows run.
    for (const auto& [input, expected] : cases) EXPECT_EQ(EnglishTextNormalizer::normalize(input), expected) << input;
}

TEST(EnglishInitialisms, OnlyTheTwoWordsExactlyAsWritten) {
    const auto& overrides = EnglishInitialisms::letterNameOverrides();
    // The size together with the two lookups pins the exact contents, so adding an override means
    // changing this test.
    EXPECT_EQ(overrides.size(), 2u);
    EXPECT_TRUE(overrides.count("AI"));
    EXPECT_TRUE(overrides.count("US"));
    // Lookup is by exact key: a different case, a longer word or a leading space misses.
    for (const char* word : {"USA", "Ai", "us", " AI"}) EXPECT_FALSE(overrides.count(word)) << word;
}

TEST(SayAsInterpreter, ReadsEveryKind) {
    // A row with {} for format passes no format at all, which is not the same as passing an empty
    // string.
    struct Case {
        std::string content, kind;
        std::optional<std::string> format;
        std::string expected;
    };
    // Kind and format ignore case, and the kind may have spaces around it. Content that does not
    // fit its kind generally comes back untouched, down to the spaces in the currency row, but
    // digits drops everything that is not a digit and so turns abc into an empty string. Dates are
    // read month first when the format is absent or unknown, and the spoken order follows the
    // format, so dmy puts the day before the month. A month of 13, or fewer parts than the format
    // asks for, leaves the text alone.
    const std::vector<Case> cases = {
        {"1,234", " Cardinal ", {}, "one thousand two hundred thirty-four"},
        {"3.5", "cardinal", {}, "thirty-five"},
        {"-7", "number", {}, "minus seven"},
        {"12-3", "cardinal", {}, "12-3"},
        {"abc", "cardinal", {}, "abc"},
        {"99999999999999999999", "cardinal", {}, "99999999999999999999"},
        {"AB1", "spell-out", {}, "A B 1"},
        {"héllo", "characters", {}, "h é l l o"},
        {"", "characters", {}, ""},
        {"21", "ordinal", {}, "twenty-first"},
        {"21st", "ordinal", {}, "twenty-first"},
        {"112", "ordinal", {}, "one hundred twelfth"},
        {"100", "ordinal", {}, "one hundredth"},
        {"0", "ordinal", {}, "zeroth"},
        {"12", "ordinal", {}, "twelfth"},
        {"20", "ordinal", {}, "twentieth"},
        {"33", "ordinal", {}, "thirty-third"},
        {"45", "ordinal", {}, "forty-fifth"},
        {"1000", "ordinal", {}, "one thousandth"},
        {"none", "ordinal", {}, "none"},
        {"a1b2", "digits", {}, "one two"},
        {"abc", "digits", {}, ""},
        {"(555) 123-4567", "telephone", {}, "five five five one two three four five six seven"},
        {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        {"25/12/2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        {"2024-12-25", "date", "YMD", "twenty twenty-four December twenty-fifth"},
        {"3/14", "date", "md", "March fourteenth"},
        {"14.3", "date", "dm", "fourteenth March"},
        {"1905", "date", "y", "nineteen oh five"},
        {"2000", "date", "y", "two thousand"},
        {"2007", "date", "y", "two thousand seven"},
        {"1900", "date", "y", "nineteen hundred"},
        {"3000", "date", "y", "thirty hundred"},
        {"999", "date", "y", "nine hundred ninety-nine"},
        {"1984", "date", "y", "nineteen eighty-four"},
        {"7", "date", "m", "July"},
        {"3", "date", "d", "third"},
        {"12/25/2024", "date", "whatever", "December twenty-fifth twenty twenty-four"},
        {"13/01/2024", "date", "mdy", "13/01/2024"},
        {"2024", "date", "md", "2024"},
        {"no date", "date", {}, "no date"},
        {"10:30", "time", {}, "ten thirty"},
        {"10:05", "time", {}, "ten oh five"},
        {"10:00", "time", {}, "ten o'clock"},
        {"10:30 pm", "time", {}, "10:30 pm"},
        {"1'30\"", "time", {}, "one minute thirty seconds"},
        {"2'", "time", {}, "two minutes"},
        {"1\"", "time", {}, "one second"},
        {"0'0\"", "time", {}, "0'0\""},
        {"noon", "time", {}, "noon"},
        {"1/2", "fraction", {}, "one half"},
        {"3/4", "fraction", {}, "three quarters"},
        {"3/2", "fraction", {}, "three halves"},
        {"1/4", "fraction", {}, "one quarter"},
        {"3/8", "fraction", {}, "three eighths"},
        {"1/3", "fraction", {}, "one third"},
        {"0/5", "fraction", {}, "zero fifths"},
        {"1 1/2", "fraction", {}, "one and one half"},
        {"1+1/2", "fraction", {}, "one and one half"},
        {"5/0", "fraction", {}, "5/0"},
        {"5/-2", "fraction", {}, "5/-2"},
        {"1/2/3", "fraction", {}, "1/2/3"},
        {" $5 ", "currency", {}, " $5 "},
    };
    // Years are mostly read in pairs, so 1984 is nineteen eighty-four and 1905 gets an "oh", while
    // 2007 is read as a whole number. In fractions every numerator but 1 takes the plural, zero
    // included, and a denominator of zero or below returns the input.
    for (const auto& c : cases)
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.kind, c.format), c.expected) << c.kind << ": " << c.content;
}

// An element is replaced only when it is closed, has its required attribute and holds no nested
// tag; otherwise it stays as written. Element and attribute names ignore case. An unknown
// interpret-as still loses its tags but keeps its content, and speak and break pass through for
// later stages.
TEST(SSMLProcessor, RewritesTheSupportedElementsAndKeepsOtherMarkup) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "Hello world"},
        {"a <b>c</b>", "a <b>c</b>"},
        {"<sub alias='World Wide Web'>WWW</sub>", "World Wide Web"},
        {"<sub alias=\"x'>y</sub>", "x"},
        {"<say-as interpret-as='foo'>abc</say-as>", "abc"},
        {"On <say-as interpret-as=\"date\" format=\"dmy\">25/12/2024</say-as>.",
         "On twenty-fifth December twenty twenty-four."},
        {"<say-as interpret-as='cardinal'> 42 </say-as>!", "forty-two!"},
        {"<speak>Hi <break time='1s'/> <sub alias='doctor'>Dr</sub></speak>",
         "<speak>Hi <break time='1s'/> doctor</speak>"},
        {"<sub>no alias</sub> <phoneme alphabet='ipa'>no ph</phoneme> <say-as format='y'>1999</say-as>",
         "<sub>no alias</sub> <phoneme alphabet='ipa'>no ph</phoneme> <say-as format='y'>1999</say-as>"},
        {"<sub alias='x'><b>y</b></sub>", "<sub alias='x'><b>y</b></sub>"},
        {"<SUB ALIAS='up'>u</SUB> and <Say-As Interpret-As='digits'>12</Say-As>", "up and one two"},
        {"unclosed <sub alias='x'>y", "unclosed <sub alias='x'>y"},
    };
    for (const auto& [input, expected] : cases) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, expected) << input;
        // No row has a phoneme element with a ph attribute, so an override here would have come
        // from the wrong element.
        EXPECT_TRUE(result.phoneticOverrides.empty()) << input;
    }
}

// The override points at a word by its zero-based position: "I" is 0, "say" is 1, so "tomato" is
// 2. The text keeps the written word, and the pronunciation travels only in the override.
TEST(SSMLProcessor, PhonemeElementsBecomeOverridesByWordPosition) {
    const auto result =
        SSMLProcessor::process("I say <phoneme alphabet='ipa' ph='təˈmeɪtoʊ'>tomato</phoneme> often");
    EXPECT_EQ(result.text, "I say tomato often");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const auto& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 2);
    // Without spaces the whole ph value is one token; scalarTokens below holds the same string
    // split into its nine Unicode code points.
    EXPECT_EQ(o.tokens, std::vector<std::string>{"təˈmeɪtoʊ"});
    EXPECT_EQ(o.raw, "təˈmeɪtoʊ");
    EXPECT_EQ(o.word, "tomato");
    EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"t", "ə", "ˈ", "m", "e", "ɪ", "t", "o", "ʊ"}));

    struct Case {
        std::string text;
        std::int64_t wordIndex;
        std::vector<std::string> tokens;
        std::string word;
    };
    // Tokens are split at spaces only, after trimming, so a tab stays inside its token and a blank
    // ph still gives one empty token. The position is not a plain count of space-separated pieces:
    // an element glued to "Say" gets 0 rather than 1, and the two pieces "it’s don't" count as
    // three words.
    const std::vector<Case> cases = {
        {"<PHONEME PH='x'>y</PHONEME>", 0, {"x"}, "y"},
        {"Say<phoneme ph='x'>y</phoneme>", 0, {"x"}, "y"},
        {"a b <phoneme ph=' h ə l oʊ '>\thello </phoneme>", 2, {"h", "ə", "l", "oʊ"}, "hello"},
        {"<phoneme ph=' '>y</phoneme>", 0, {""}, "y"},
        {"<phoneme ph='a\tb'>y</phoneme>", 0, {"a\tb"}, "y"},
        {"😀 ' <phoneme ph='x'>y</phoneme>", 2, {"x"}, "y"},
        {"it’s don't <phoneme ph='x'>y</phoneme>", 3, {"x"}, "y"},
    };
    for (const auto& c : cases) {
        const auto r = SSMLProcessor::process(c.text);
        // ASSERT, not EXPECT, because the next lines read element 0; a wrong count therefore ends
        // the test at that row.
        ASSERT_EQ(r.phoneticOverrides.size(), 1u) << c.text;
        EXPECT_EQ(r.phoneticOverrides[0].wordIndex, c.wordIndex) << c.text;
        EXPECT_EQ(r.phoneticOverrides[0].tokens, c.tokens) << c.text;
        EXPECT_EQ(r.phoneticOverrides[0].word, c.word) << c.text;
    }

    // Elements to the left are still markup when an element is applied: each
    // preceding element adds its five markup words; overrides come out sorted.
    const auto two = SSMLProcessor::process(
        "<sub alias='x'>y</sub> <phoneme ph='b'>B</phoneme> <phoneme ph='a'>A</phoneme> <phoneme ph='c'>C</phoneme>");
    // In this final text B is word 1, yet its index below is 5, so the indexes cannot be used
    // directly as positions in the returned text once other elements come before.
    EXPECT_EQ(two.text, "x B A C");
    ASSERT_EQ(two.phoneticOverrides.size(), 3u);
    // The order b, a, c is not alphabetical, so it shows sorting by word position and not by
    // pronunciation.
    EXPECT_EQ(two.phoneticOverrides[0].raw, "b");
    EXPECT_EQ(two.phoneticOverrides[0].wordIndex, 5);
    EXPECT_EQ(two.phoneticOverrides[1].raw, "a");
    EXPECT_EQ(two.phoneticOverrides[1].wordIndex, 10);
    EXPECT_EQ(two.phoneticOverrides[2].raw, "c");
    EXPECT_EQ(two.phoneticOverrides[2].wordIndex, 15);
}

TEST(SSMLTagParser, ListsElementsLastFirstWithTheirAttributes) {
    const std::string text = "<say-as interpret-as='date' format='MDY'>1/2/2000</say-as> <phoneme ph='p'>w</phoneme> "
                             "<sub alias='s'>t</sub>";
    const auto tags = SSMLTagParser::parse(text);
    // Stops the test before tags[0] to tags[2] are read if an element was missed.
    ASSERT_EQ(tags.size(), 3u);
    // The last element in the text comes first. Replacing elements in this order keeps the begin
    // and end offsets of those still to be handled valid, since an edit only shifts what follows
    // it.
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType::sub);
    EXPECT_EQ(tags[0].alias, "s");
    // begin and end form a half-open range over the whole element, opening and closing tags
    // included, so it can be cut out with substr.
    EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<sub alias='s'>t</sub>");
    EXPECT_EQ(tags[1].type, SSMLParsedTag::TagType::phoneme);
    // The element in the text has no alphabet attribute, so this is the default.
    EXPECT_EQ(tags[1].alphabet, "ipa");
    EXPECT_EQ(tags[1].ph, "p");
    EXPECT_EQ(tags[2].type, SSMLParsedTag::TagType::sayAs);
    EXPECT_EQ(tags[2].interpretAs, "date");
    // The parser keeps the attribute's case; ignoring case is left to SayAsInterpreter, which
    // accepts YMD in its own table.
    EXPECT_EQ(tags[2].format, "MDY");
    EXPECT_EQ(tags[2].content, "1/2/2000");
    // The word boundary keeps ph from matching inside another attribute name.
    EXPECT_TRUE(SSMLTagParser::parse("<phoneme graph='x'>y</phoneme>").empty());
}

}  // namespace
