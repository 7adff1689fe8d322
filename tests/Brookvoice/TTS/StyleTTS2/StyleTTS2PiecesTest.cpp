// The StyleTTS2 engine's values and arithmetic: errors, the symbol table,
// the phonemizer, the reference mel (against torchaudio), the schedule, the
// seeded noise and the glue operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2GlueOps.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Brookvoice/TTS/StyleTTS2/StyleTTS2TextCleaner.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Runs the callable and hands back the StyleTTS2Error it throws, so a test can check its text and
// detail. If nothing is thrown, the test is marked as failed and an arbitrary error is returned,
// because the function must return something. An exception of another type is not caught here and
// passes on to the test.
template <class F>
StyleTTS2Error errorOf(F&& f) {
    try {
        f();
    } catch (const StyleTTS2Error& e) {
        return e;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return StyleTTS2Error::notInitialized();
}

TEST(StyleTTS2Values, ConstantsAndErrorTexts) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars(), 255);
    // The first case passes only the token count, so the 256 in its text comes from the error
    // itself. An empty detail still leaves its brackets in the message.
    const std::pair<StyleTTS2Error, const char*> cases[] = {
        {StyleTTS2Error::noBucketAvailable(300), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::inferenceFailed("bert", "missing output value(s)"),
         "StyleTTS2 bert inference failed: missing output value(s)"},
        {StyleTTS2Error::corruptedModel("x.mlmodelc", ""), "StyleTTS2 model appears corrupted: x.mlmodelc ()"},
        {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 57]", "[1, 3]"),
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 3]"},
        {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
}

TEST(StyleTTS2TextCleaner, SymbolTable) {
    using C = StyleTTS2TextCleaner;
    EXPECT_EQ(C::vocabularySize(), 177);
    // With the flag set, even empty text yields the id 0, so the result is not empty.
    EXPECT_EQ(C::encode("", true), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(C::encode("", false).empty());
    // Ids follow the table's order: "$" is 0, the capitals start at 17, the small letters at 17 +
    // 26 = 43, and the IPA letters at 43 + 26 = 69. The last symbol has id 176, one less than the
    // table size.
    EXPECT_EQ(C::encode("$ Aa\u0251\u1d7b", false), (std::vector<std::int32_t>{0, 16, 17, 43, 69, 176}));
    EXPECT_EQ(C::encode("'\u0329'", false), (std::vector<std::int32_t>{174, 175}));
    // The letter c alone would be 43 + 2 = 45. The combining cedilla after it is merged with it
    // first, so the pair gives the single id 78.
    EXPECT_EQ(C::encode("c\u0327", false), (std::vector<std::int32_t>{78}));
    // Characters outside the table, here a digit and an emoji, are dropped without an error.
    EXPECT_EQ(C::encode("a7\U0001F600b", false), (std::vector<std::int32_t>{43, 44}));
}

TEST(StyleTTS2Phonemizer, LexiconInitialismsAndFallback) {
    // Records each word that reaches the fallback, in order, so the test can also prove which
    // words were settled before it.
    std::vector<std::string> asked;
    auto fallback = [&](const std::string& word) -> std::optional<std::vector<std::string>> {
        asked.push_back(word);
        if (word == "broken") throw std::runtime_error("model broke");
        if (word == "silent" || word == "-") return std::nullopt;
        return std::vector<std::string>{"g", "O"};
    };
    // The first table holds whole words in lower case, the second the spoken names of single
    // capital letters.
    const StyleTTS2Phonemizer p({{"hello", {"h", "ə", "l", "O"}}, {"us", {"ʌ", "s"}}},
                                {{"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"A", {"A"}}, {"N", {"ɛ", "n"}}, {"X", {"ɛ", "ks"}}}, fallback);
    // "Hello" is found in the lexicon despite its capital, and the phoneme "O" is written out as
    // "oʊ". Punctuation becomes a piece of its own between spaces.
    EXPECT_EQ(p.phonemize("Hello, world!"), "həloʊ , goʊ !");
    // A word in capitals is spelled by letter names, even when the lexicon has it in lower case:
    // "US" and "us" differ. NASAX is still spelled out, while NASAXY, with six letters and no
    // entry for Y, and the mixed-case NaSA go to the fallback.
    EXPECT_EQ(p.phonemize("US us NASA NASAX NASAXY NaSA"), "ju ɛs ʌs ɛn eɪ ɛs eɪ ɛn eɪ ɛs eɪ ɛks goʊ goʊ");
    // Apostrophes and inner hyphens stay part of the word. A fallback that throws and one that
    // returns nothing have the same effect: the word's spelling is kept.
    EXPECT_EQ(p.phonemize("rock'n'roll 'cause dogs' well-known - broken silent"),
              "goʊ goʊ goʊ goʊ - broken silent");
    EXPECT_EQ(asked, (std::vector<std::string>{"world", "NASAXY", "NaSA", "rock'n'roll", "'cause", "dogs'",
                                               "well-known", "-", "broken", "silent"}));
    // Blank input is not an error. It gives an empty string, which still encodes to the single id
    // 0.
    EXPECT_EQ(p.phonemize("  \n"), "");
    EXPECT_EQ(p.encode(" "), (std::vector<std::int32_t>{0}));

    const StyleTTS2Phonemizer empty({}, {}, [](const std::string&) { return std::optional<std::vector<std::string>>{}; });
    EXPECT_STREQ(errorOf([&] { empty.phonemize("Hello there"); }).what(),
                 "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='Hello there')");
    // The same unresolved word passes here because the punctuation mark counts as output, so the
    // spelling is returned instead of an error.
    EXPECT_EQ(empty.phonemize("Hello!"), "Hello !");
    // The input quoted in the error is cut to 40 characters, so 60 come back as 40.
    EXPECT_EQ(errorOf([&] { empty.phonemize(std::string(60, 'x')); }).detail(),
              "no words resolved by lexicon or G2P (input='" + std::string(40, 'x') + "')");
}

TEST(StyleTTS2MelExtractor, WindowFilterbankPaddingAndFrames) {
    const auto mel = StyleTTS2MelExtractor::standard();
    const auto& w = mel.window();
    ASSERT_EQ(w.size(), 2048u);
    // A window of 1200 points sits in the middle of 2048, with (2048 - 1200) / 2 = 424 zeros on
    // either side. Index 424 is the window's own first value, which is 0 as in a periodic Hann
    // window, while its last value at 1623 is not.
    for (int i = 0; i <= 424; ++i) EXPECT_EQ(w[i], 0.0f) << i;
    for (int i = 1624; i < 2048; ++i) EXPECT_EQ(w[i], 0.0f) << i;
    EXPECT_GT(w[1623], 0.0f);
    const auto& bank = mel.melFilterbankFlat();
    // Stored flat by band, with 2048 / 2 + 1 = 1025 bins each, so bin k of band b is at b * 1025 +
    // k.
    ASSERT_EQ(bank.size(), 80u * 1025u);
    for (int b = 0; b < 80; ++b) {
        float peak = 0;
        EXPECT_EQ(bank[b * 1025], 0.0f);
        for (int k = 0; k < 1025; ++k) {
            EXPECT_GE(bank[b * 1025 + k], 0.0f);
            EXPECT_LE(bank[b * 1025 + k], 1.0f);
            peak = std::max(peak, bank[b * 1025 + k]);
        }
        // A band without a non-zero bin would give the same value for any audio.
        EXPECT_GT(peak, 0.0f) << b;
    }
    // The first triangle ends between bins 5 and 6. Another frequency scale or bin spacing would
    // move that edge.
    for (int k = 1; k <= 5; ++k) EXPECT_GT(bank[k], 0.0f);
    EXPECT_EQ(bank[6], 0.0f);

    using V = std::vector<float>;
    // The reflection does not repeat the edge sample. When the padding exceeds what can be
    // mirrored, as with 4 on three samples, the far end's value is repeated: distances 4, 3, 2, 1
    // read 3, 3, 3, 2.
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3}, 2), (V{3, 2, 1, 2, 3, 2, 1}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({1, 2, 3}, 4), (V{3, 3, 3, 2, 1, 2, 3, 2, 1, 1, 1}));
    EXPECT_EQ(StyleTTS2MelExtractor::reflectPad({}, 2), (V{0, 0, 0, 0}));

    const auto second = mel.compute(V(24000, 0.1f));
    // A hop of 300 samples gives 24000 / 300 + 1 = 81 frames, and 81 x 80 bands make 6480 values.
    EXPECT_EQ(second.second, 81);
    EXPECT_EQ(second.first.size(), 6480u);
    const auto empty = mel.compute({});
    // Empty audio still gives one frame. Its energies are raised to the floor of 1e-5 before the
    // logarithm, so the normalised value is about -1.88 and not minus infinity.
    EXPECT_EQ(empty.second, 1);
    EXPECT_FLOAT_EQ(empty.first[0], (std::log(1e-5f) + 4.0f) / 4.0f);
}

TEST(StyleTTS2MelExtractor, MatchesTorchaudio) {
    testsupport::TempDir dir;
    std::vector<float> audio(24000 * 3);
    // A fixed seed and wrapping unsigned arithmetic make the same audio on every run. The upper 24
    // bits divided by 2^24 lie in [0, 1), which adds noise of up to 0.1 to a sine of amplitude
    // 0.5.
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        audio[i] = 0.5f * std::sin(float(i) * 0.05f) + (float(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
    }
    const auto in = dir.path() / "in.f32", out = dir.path() / "out.f32";
    // The temporary stream closes at the end of this statement, so the samples are on disk before
    // the script reads them.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * 4));
    const std::string command = std::string("/usr/bin/python3 ") + STYLETTS2_MEL_REFERENCE + " " + in.string() + " " +
                                out.string() + " > /dev/null";
    // The reference script must succeed: a missing interpreter or Python package fails the test
    // and does not skip it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<float> reference(bytes.size() / 4);
    std::memcpy(reference.data(), bytes.data(), bytes.size());
    const auto [ours, frames] = StyleTTS2MelExtractor::standard().compute(audio);
    // Sizes must match before the loop indexes both arrays. They are compared as flat lists, so
    // the order of bands and frames has to agree as well.
    ASSERT_EQ(ours.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, double(std::fabs(ours[i] - reference[i])));
    EXPECT_LT(worst, 1e-4);
}

TEST(StyleTTS2Numbers, ScheduleAndSeededNoise) {
    // The values run evenly between the ninth roots of 3.0 and 0.0001 and are then raised to the
    // ninth power. For index 1, 1.1298 - 0.25 x 0.7705 = 0.9372, whose ninth power is 0.5579. A
    // final 0 follows the five values.
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    ASSERT_EQ(sigmas.size(), 6u);
    EXPECT_NEAR(sigmas[0], 3.0, 1e-9);
    EXPECT_NEAR(sigmas[1], 0.5579, 1e-4);
    EXPECT_NEAR(sigmas[4], 0.0001, 1e-12);
    EXPECT_EQ(sigmas[5], 0.0);

    StyleTTS2NoiseSource one(1);
    const float expected[] = {-0.0282f, -0.2279f, 0.1031f, -0.5062f};
    for (float e : expected) EXPECT_NEAR(one.nextGaussian(), e, 1e-4);
    // A new source is needed because the one above has already advanced by four draws.
    StyleTTS2NoiseSource single(1);
    std::vector<float> oneByOne;
    for (int i = 0; i < 4; ++i) oneByOne.push_back(single.nextGaussian());
    EXPECT_EQ(StyleTTS2NoiseSource(1).nextGaussianArray(4), oneByOne);
    // Seed 0 is not a stream of its own: it gives the same numbers as this fixed non-zero seed.
    EXPECT_EQ(StyleTTS2NoiseSource(0).nextGaussianArray(8), StyleTTS2NoiseSource(0xDEADBEEFCAFEBABEull).nextGaussianArray(8));
    EXPECT_TRUE(StyleTTS2NoiseSource(3).nextGaussianArray(0).empty());
}

TEST(StyleTTS2GlueOps, DurationsAlignmentAndBlend) {
    using G = StyleTTS2GlueOps;
    using V = std::vector<float>;
    // Three zero logits sum to 3 x 0.5 = 1.5 after the sigmoid, which rounds to 2 frames for each
    // of the two tokens.
    EXPECT_EQ(G::roundDurations(MLMultiArray({1, 2, 3}, MLMultiArrayDataType::float32)),
              (std::vector<std::int64_t>{2, 2}));
    // Strongly negative logits sum to almost 0, yet a token keeps at least one frame.
    MLMultiArray negative({1, 1, 3}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 3; ++i) negative.setValue(i, -50);
    EXPECT_EQ(G::roundDurations(negative), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(G::roundDurations(MLMultiArray({1, 0, 3}, MLMultiArrayDataType::float32)).empty());
    EXPECT_STREQ(errorOf([] { G::roundDurations(MLMultiArray({40, 50}, MLMultiArrayDataType::float32)); }).what(),
                 "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [40, 50]");

    // Rows are tokens and columns are frames: the rows are {1, 1, 0}, {0, 0, 0} and {0, 0, 1}. A
    // token of duration 0 has an empty row, so its features vanish from the aligned result: {1, 2,
    // 3} becomes {1, 1, 3}.
    const auto [alignment, frames] = G::buildAlignmentMatrix({2, 0, 1});
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(alignment, (V{1, 1, 0, 0, 0, 0, 0, 0, 1}));
    // Features of 2 channels for 3 tokens spread over the frames.
    EXPECT_EQ(G::matmulAligned({1, 2, 3, 4, 5, 6}, 2, 3, alignment, 3), (V{1, 1, 3, 4, 4, 6}));
    EXPECT_EQ(G::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (V{1, 4, 2, 5, 3, 6}));
    // Each channel moves one frame to the right and repeats its first value, so {1, 2, 3} becomes
    // {1, 1, 2} and the last value is lost.
    EXPECT_EQ(G::hifiganShift({1, 2, 3, 4, 5, 6}, 2, 3), (V{1, 1, 2, 4, 4, 5}));
    EXPECT_TRUE(G::hifiganShift({}, 0, 0).empty());

    V pred(256), ref(256);
    // Opposite signs show which of the two styles a blended value came from.
    for (int i = 0; i < 256; ++i) pred[i] = float(i), ref[i] = float(-i);
    // A weight of 1 takes the prediction and 0 the reference. The 256 values are then split into
    // halves of 128.
    const auto [r1, s1] = G::blendStyle(pred, ref, 1, 1);
    EXPECT_EQ(r1, V(pred.begin(), pred.begin() + 128));
    EXPECT_EQ(s1, V(pred.begin() + 128, pred.end()));
    const auto [r0, s0] = G::blendStyle(pred, ref, 0, 0);
    EXPECT_EQ(r0, V(ref.begin(), ref.begin() + 128));
    EXPECT_EQ(s0, V(ref.begin() + 128, ref.end()));

    // 1.5 and -2 are exact in half precision, so the comparison needs no tolerance.
    MLMultiArray half({2}, MLMultiArrayDataType::float16);
    half.setValue(0, 1.5);
    half.setValue(1, -2);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(half), (V{1.5f, -2.0f}));
}

}  // namespace
