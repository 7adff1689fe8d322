// The Kokoro engine's values: errors, vocabulary, voice packs, compute
// units, array conversions, integer durations and the English phonemizer.
#include <gtest/gtest.h>

#include <fstream>

#include "Brookvoice/TTS/Kokoro/KokoroAneArrays.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneComputeUnits.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneConstants.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneSynthesizer.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneVocab.h"
#include "Brookvoice/TTS/Kokoro/KokoroAneVoicePack.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "tests/Brookvoice/TTS/Kokoro/KokoroFixtures.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;

// Returns a copy of the caught error so that a test can check its kind, text and count. Other
// exception types pass through and fail the test. If nothing is thrown, the failure is recorded
// and a placeholder error is returned, so the remaining checks still run.
template <class F>
KokoroAneError errorOf(F&& f) {
    try {
        f();
    } catch (const KokoroAneError& e) {
        return e;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::downloadFailed("none");
}

TEST(KokoroAneValues, VariantsStagesTimingsAndResults) {
    EXPECT_EQ(KokoroAneVariants::fromRawValue("mandarin"), KokoroAneVariant::mandarin);
    // Raw names are matched with their case: "English" and "PostAlbert" find nothing, although
    // "mandarin" and "postAlbert" do.
    EXPECT_FALSE(KokoroAneVariants::fromRawValue("English"));
    EXPECT_EQ(KokoroAneVariants::repo(KokoroAneVariant::japanese).folderName(), "kokoro-82m-coreml/ANE-ja");
    EXPECT_FALSE(KokoroAneVariants::useVoicesSubdir(KokoroAneVariant::english));
    EXPECT_EQ(KokoroAneVariants::defaultVoice(KokoroAneVariant::mandarin), "zf_001");
    EXPECT_EQ(KokoroAneStages::bundleName(KokoroAneStage::noise), "KokoroNoise_v2.mlmodelc");
    EXPECT_EQ(KokoroAneStages::fromRawValue("postAlbert"), KokoroAneStage::postAlbert);
    EXPECT_FALSE(KokoroAneStages::fromRawValue("PostAlbert"));
    ASSERT_EQ(KokoroAneStages::allCases().size(), 7u);
    EXPECT_EQ(KokoroAneStages::allCases().back(), KokoroAneStage::tail);

    KokoroAneStageTimings timings;
    EXPECT_EQ(timings.totalMs(), 0);
    EXPECT_EQ(timings, KokoroAneStageTimings{});
    timings.vocoder = 2.5;
    timings.tail = 1;
    // 2.5 + 1 is exact in binary, so plain equality is enough here.
    EXPECT_EQ(timings.totalMs(), 3.5);

    // 48000 samples at a rate of 24000 last 2.0 seconds; a default result must give 0 and not the
    // NaN of a zero division.
    KokoroAneSynthesisResult result{std::vector<float>(48000), 24000, 5, 7, {}};
    EXPECT_EQ(result.durationSeconds(), 2.0);
    EXPECT_EQ(KokoroAneSynthesisResult{}.durationSeconds(), 0.0);

    EXPECT_STREQ(KokoroAneError::phonemeSequenceTooLong(600).what(),
                 "KokoroAne phoneme sequence has 600 characters (max 510).");
    EXPECT_STREQ(KokoroAneError::vocabMissing("/tmp/x/vocab.json").what(),
                 "KokoroAne vocab.json not found at /tmp/x/vocab.json.");
}

// Parsing drops unusable members one by one, but an id outside 32 bits fails the whole file.
// 4294967339 is 2^32 + 43, so a truncating parser would store 43, which looks like an ordinary id.
TEST(KokoroAneVocab, KeepsOneCharacterIntegerMembersAndEncodes) {
    const fs::path file = "/tmp/v.json";
    // "ab" is too long, "b" is a string, "e" has a fraction, "g" is null and "" has no character,
    // so all are dropped, while 9.0 counts as the integer 9. Of the two spellings of the accented
    // e, only the composed key with 13 remains.
    const auto vocab = KokoroAneVocab::parse(
        R"({"a": 43, "ab": 5, "b": "7", "e": 1.5, "f": 9.0, "": 3, "e\u0301": 12, "\u00e9": 13, "g": null})", file);
    EXPECT_EQ(vocab.map, (std::unordered_map<std::string, std::int32_t>{{"a", 43}, {"f", 9}, {"\u00e9", 13}}));
    // Encoding puts a 0 at each end and skips characters without an id, so "ab" becomes 0, 43, 0
    // here.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("ab"), (std::vector<std::int32_t>{0, 43, 0}));

    const auto top = errorOf([&] { KokoroAneVocab::parse("[1, 2]", file); });
    EXPECT_EQ(top.kind(), KokoroAneError::Kind::vocabParseFailed);
    EXPECT_STREQ(top.what(), "KokoroAne vocab.json at /tmp/v.json is malformed: expected top-level JSON object");
    // An id that does not fit 32 bits is refused, never stored truncated.
    EXPECT_EQ(errorOf([&] { KokoroAneVocab::parse(R"({"a": 4294967339})", file); }).kind(),
              KokoroAneError::Kind::vocabParseFailed);
    EXPECT_EQ(errorOf([&] { KokoroAneVocab::load("/nonexistent/vocab.json"); }).kind(),
              KokoroAneError::Kind::vocabMissing);

    // The limit counts input characters, not ids. 'z' is not in this vocabulary, so 511 of them
    // would encode to just the two zeros, yet the string is still refused.
    EXPECT_EQ(vocab.encode(std::string(510, 'a')).size(), 512u);
    const auto tooLong = errorOf([&] { vocab.encode(std::string(511, 'z')); });
    EXPECT_EQ(tooLong.kind(), KokoroAneError::Kind::phonemeSequenceTooLong);
    EXPECT_EQ(tooLong.count(), 511);
}

TEST(KokoroAneVoicePack, SizesAndSlices) {
    testsupport::TempDir dir;
    // The size is part of the file name, so every case gets a file of its own.
    auto writeBytes = [&](std::size_t n) {
        const fs::path file = dir.path() / ("v" + std::to_string(n) + ".bin");
        std::ofstream(file, std::ios::binary) << std::string(n, '\0');
        return file;
    };
    // A right-sized file has 130560 * 4 = 522240 bytes. 522244 is one float too many, while 522241
    // and 10 fail the divisibility check, which comes before the element count. 0 is a multiple of
    // 4 and so reaches the count check.
    struct Case {
        std::size_t bytes;
        const char* text;
    } cases[] = {
        {0, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0"},
        {522244, "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130561"},
        {522241, "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4"},
        {10, "KokoroAne voice pack is invalid: file size 10 is not a multiple of sizeof(Float)=4"},
    };
    // what() points into the temporary error, so it has to be used within the same expression.
    for (const auto& c : cases)
        EXPECT_STREQ(errorOf([&] { KokoroAneVoicePack::load(writeBytes(c.bytes)); }).what(), c.text);
    EXPECT_EQ(errorOf([&] { KokoroAneVoicePack::load(dir.path() / "none.bin"); }).kind(),
              KokoroAneError::Kind::voicePackMissing);

    kokorotest::writeVoicePack(dir.path() / "x.bin", 0.5f);
    const auto pack = KokoroAneVoicePack::load(dir.path() / "x.bin");
    // Each pair is a phoneme count and the row it must select, which is count - 1 held within 0 to
    // 509. timbre[127] and styleS[0] lie on either side of the split at column 128, so a slice
    // shifted by one column would show up.
    for (auto [count, row] : {std::pair{1, 0}, {0, 0}, {-4, 0}, {42, 41}, {600, 509}}) {
        const auto [styleS, timbre] = pack.slice(count);
        ASSERT_EQ(styleS.size(), 128u);
        ASSERT_EQ(timbre.size(), 128u);
        EXPECT_EQ(styleS[0], float(row + 1)) << count;
        EXPECT_EQ(timbre[127], 0.5f + float(row) / 1024.0f) << count;
    }
}

TEST(KokoroAneComputeUnits, PresetsAgreeWithTheSharedPresets) {
    using U = platform::ml::MLComputeUnits;
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits().vocoder, U::cpuAndNeuralEngine);
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits().noise, U::cpuAndGPU);
    EXPECT_EQ(KokoroAneComputeUnits::allAne().tail, U::cpuAndNeuralEngine);
    // The default preset and aneTailGpu must lead to equal units, as the first check already
    // demands of the factories themselves.
    const std::pair<TtsComputeUnitPreset, KokoroAneComputeUnits> cases[] = {
        {TtsComputeUnitPreset::defaultPreset, KokoroAneComputeUnits::defaultUnits()},
        {TtsComputeUnitPreset::allAne, KokoroAneComputeUnits::allAne()},
        {TtsComputeUnitPreset::cpuAndGpu, KokoroAneComputeUnits::cpuAndGpu()},
        {TtsComputeUnitPreset::cpuOnly, KokoroAneComputeUnits::cpuOnly()},
        {TtsComputeUnitPreset::aneTailGpu, KokoroAneComputeUnits::aneTailGpu()},
    };
    for (const auto& [preset, units] : cases) EXPECT_EQ(KokoroAneComputeUnits::fromPreset(preset), units);
}

TEST(KokoroAneArrays, ConversionsAndContiguity) {
    using platform::ml::MLMultiArray;
    using T = platform::ml::MLMultiArrayDataType;
    // These values are exact in half precision, so the round trip can be compared for equality.
    const auto half = KokoroAneArrays::float16Array({3}, std::vector<float>{1.0f, -2.5f, 0.5f});
    EXPECT_EQ(KokoroAneArrays::readFloats(half), (std::vector<float>{1.0f, -2.5f, 0.5f}));
    EXPECT_EQ(KokoroAneArrays::readFloats(KokoroAneArrays::float32Array({3}, half)),
              (std::vector<float>{1.0f, -2.5f, 0.5f}));
    EXPECT_TRUE(KokoroAneArrays::readFloats(MLMultiArray({0}, T::float32)).empty());

    // Rows start 4 floats apart and 99 is padding. A flat copy of six values would give 1, 2, 3,
    // 99, 4, 5, so reading has to follow the strides.
    std::vector<float> storage{1, 2, 3, 99, 4, 5, 6, 99};
    MLMultiArray strided(storage.data(), {2, 3}, T::float32, {4, 1});
    EXPECT_FALSE(KokoroAneArrays::isContiguous(strided));
    EXPECT_EQ(KokoroAneArrays::readFloats(strided), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KokoroAneArrays::readFloats(KokoroAneArrays::float16Array({2, 3}, strided)),
              (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // A dimension of size 1 is never stepped over, so its stride of 999 must not make the view
    // count as non-contiguous.
    MLMultiArray rowView(storage.data(), {1, 5}, T::float32, {999, 1});
    EXPECT_TRUE(KokoroAneArrays::isContiguous(rowView));
    const auto ints = KokoroAneArrays::int32Array({1, 2}, {7, -1});
    EXPECT_EQ(ints.value(1), -1);
}

TEST(KokoroAneSynthesizer, IntegerDurationsRoundHalfAwayAndFloorAtOne) {
    // 2.5 must become 3, where rounding half to even would give 2. 0.4, -3 and NaN end at the
    // floor of 1, and 1e20 is held at the largest int32, since converting it directly would be
    // undefined.
    EXPECT_EQ(KokoroAneSynthesizer::integerDurations({0.4f, 0.5f, 1.5f, 2.5f, -3.0f, NAN, 1e20f}),
              (std::vector<std::int32_t>{1, 1, 2, 3, 1, 1, 2147483647}));
}

TEST(KokoroAneEnglishPhonemizer, SplitsWords) {
    using P = KokoroAneEnglishPhonemizer;
    using V = std::vector<std::string>;
    // Apostrophes and hyphens between letters stay inside the word, while punctuation becomes
    // tokens of its own.
    EXPECT_EQ(P::splitWords("don't rock'n'roll, well-known!"), (V{"don't", "rock'n'roll", ",", "well-known", "!"}));
    // A leading apostrophe stays with "'Tis" but is split off before "hello" and "twasn", as is
    // the closing one after "dogs".
    EXPECT_EQ(P::splitWords("'Tis 'hello dogs' 'twasn"), (V{"'Tis", "'", "hello", "dogs", "'", "'", "twasn"}));
    // Keys are lower-cased and lose their hyphens but keep apostrophes, so a word of hyphens alone
    // has an empty key.
    EXPECT_EQ(P::normalizeKey("Rock-N-Roll"), "rocknroll");
    EXPECT_EQ(P::normalizeKey("Don't"), "don't");
    EXPECT_EQ(P::normalizeKey("---"), "");
}

TEST(KokoroAneEnglishPhonemizer, ResolvesThroughLexiconsInitialismsAndFallback) {
    KokoroAneEnglishPhonemizer::Table lower{{"hello", {"h", "ə", "l", "o"}}, {"world", {"w", "ɜ", "ld"}},
                                            {"dogs", {"d", "ɔ", "gz"}}, {"nasa", {"n", "æ", "sə"}},
                                            {"empty", {}}};
    KokoroAneEnglishPhonemizer::Table caseSensitive{{"N", {"ɛn"}}, {"A", {"A"}}, {"S", {"ɛs"}}, {"T", {"ti"}},
                                                    {"Zz", {}}};
    std::vector<std::string> asked;
    // Records each word it is asked for and wraps the answer in angle brackets, which makes
    // fallback results visible in the output. "nothing" stands for a word the fallback cannot
    // resolve.
    const KokoroAneEnglishPhonemizer::Fallback fallback = [&](const std::string& word) {
        asked.push_back(word);
        if (word == "nothing") return std::optional<std::vector<std::string>>{};
        return std::optional<std::vector<std::string>>{{"<", word, ">"}};
    };
    const KokoroAneEnglishPhonemizer p(lower, caseSensitive, {{"kokoro", "kəkˈɔɹO"}, {"Vesk", "vɛsk"}},
                                       {",", "!", "'"});
    // Phonemes of one word are joined without spaces, words are separated by one space, and
    // punctuation attaches to the word before it.
    EXPECT_EQ(p.phonemize("Hello, world!", fallback), "həlo, wɜld!");
    EXPECT_EQ(p.phonemize("!!! hello", fallback), "!!! həlo");
    // "#" is not in the allowed punctuation, so it vanishes without leaving a double space.
    EXPECT_EQ(p.phonemize("hello # world", fallback), "həlo wɜld");
    EXPECT_EQ(p.phonemize("dogs'", fallback), "dɔgz'");
    // "NASA" is found in the lower-case table before any spelling out. "TTS" has no entry and is
    // spelled from the single-letter entries, each as a word of its own. The two words with X,
    // which has no letter entry, reach the fallback in lower case.
    EXPECT_EQ(p.phonemize("NASA TTS NaSX NASAXY", fallback), "næsə ti ti ɛs <nasx> <nasaxy>");
    // The custom key "kokoro" matches any casing, whereas "Vesk" matches only as written.
    EXPECT_EQ(p.phonemize("KOKORO Kokoro vesk Vesk", fallback), "kəkˈɔɹO kəkˈɔɹO <vesk> vɛsk");
    // "---" has no key and "nothing" gets no answer, so both drop out. "empty" has a lexicon entry
    // without phonemes and still goes to the fallback.
    EXPECT_EQ(p.phonemize("Don't --- nothing empty", fallback), "<don't> <empty>");
    // The list gathers the fallback calls of all the lines above, so a new unknown word up there
    // must be added here in order.
    EXPECT_EQ(asked, (std::vector<std::string>{"nasx", "nasaxy", "vesk", "don't", "nothing", "empty"}));

    struct Case {
        const char* input;
        const char* text;
    } failures[] = {
        {"  \n", "KokoroAne input processing failed: (empty input)"},
        {" # nothing ", "KokoroAne input processing failed: produced no phonemes for input '# nothing'"},
    };
    // White space alone is reported as empty input. The second input does hold a word, but nothing
    // comes of it, and the message quotes the trimmed text.
    for (const auto& c : failures) EXPECT_STREQ(errorOf([&] { p.phonemize(c.input, fallback); }).what(), c.text);

    // An exception from the fallback must reach the caller and not count as a missing answer,
    // which would return "hello" without "zebra".
    const KokoroAneEnglishPhonemizer::Fallback failing = [](const std::string&) -> std::optional<std::vector<std::string>> {
        throw std::runtime_error("model broke");
    };
    EXPECT_THROW(p.phonemize("hello zebra", failing), std::runtime_error);
}

}  // namespace
