// The pieces every synthesis engine shares: presets, the cache folder, the
// phoneme chunker, the post-processing filters and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Brookvoice/Foundation/TextUnits.h"
#include "Brookvoice/TTS/AudioPostProcessor.h"
#include "Brookvoice/TTS/KokoroAneError.h"
#include "Brookvoice/TTS/PhonemeChunker.h"
#include "Brookvoice/TTS/TTSError.h"
#include "Brookvoice/TTS/TtsCacheDirectory.h"
#include "Brookvoice/TTS/TtsComputeUnitPreset.h"
#include "platform/env/Environment.h"
#include "platform/ml/MLModel.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
using P = TtsComputeUnitPreset;
using Presets = TtsComputeUnitPresets;

// Command-line words match whatever their case, so "ALL-ANE" and "Neural-Engine" both give allAne,
// but blanks are not trimmed: " cpu" and "cpu " are refused. The camel-case raw name is not
// accepted as a word for every preset: "allAne" gives nullopt, while "CpuAndGpu" is recognised.
TEST(TtsComputeUnitPreset, CommandLineWordsAndRawValues) {
    const std::vector<std::pair<std::string, std::optional<P>>> words = {
        {"default", P::defaultPreset}, {"ALL-ANE", P::allAne},    {"ane", P::allAne},
        {"Neural-Engine", P::allAne},  {"gpu", P::cpuAndGpu},     {"CpuAndGpu", P::cpuAndGpu},
        {"Cpu", P::cpuOnly},           {"cpuonly", P::cpuOnly},   {"M5", P::aneTailGpu},
        {"anetailgpu", P::aneTailGpu}, {" cpu", std::nullopt},    {"allAne", std::nullopt},
        {"", std::nullopt},            {"cpu ", std::nullopt},
    };
    for (const auto& [word, preset] : words) EXPECT_EQ(Presets::fromCliValue(word), preset) << word;

    // Raw values are the strict spelling: the match is exact, so neither the hyphenated
    // command-line form nor another case is accepted.
    EXPECT_EQ(Presets::fromRawValue("cpuOnly"), P::cpuOnly);
    EXPECT_EQ(Presets::fromRawValue("cpu-only"), std::nullopt);
    EXPECT_EQ(Presets::fromRawValue("CPUONLY"), std::nullopt);
    std::vector<std::string> raw, cli;
    // Each preset has to survive a round trip through both of its spellings. The collected lists
    // also pin the order of allCases(), because the vectors below are compared element by element.
    for (P preset : Presets::allCases()) {
        raw.emplace_back(Presets::rawValue(preset));
        cli.emplace_back(Presets::cliValue(preset));
        EXPECT_EQ(Presets::fromRawValue(Presets::rawValue(preset)), preset);
        EXPECT_EQ(Presets::fromCliValue(Presets::cliValue(preset)), preset);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu"}));
    EXPECT_EQ(cli, (std::vector<std::string>{"default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu"}));

    // The default and the tail-on-GPU preset have no single compute unit that holds for
    // everything, so the caller gets nullopt and has to choose by other means. The other three map
    // to one unit each.
    EXPECT_EQ(Presets::uniformUnits(P::defaultPreset), std::nullopt);
    EXPECT_EQ(Presets::uniformUnits(P::aneTailGpu), std::nullopt);
    EXPECT_EQ(Presets::uniformUnits(P::cpuOnly), platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(Presets::uniformUnits(P::cpuAndGpu), platform::ml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(Presets::uniformUnits(P::allAne), platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

// HOME is replaced for the life of the scope, so the folder is created inside the temporary
// directory and not in the real home of whoever runs the tests.
TEST(TtsCacheDirectory, CreatesTheFolderUnderHomeOnceAndKeepsIt) {
    testsupport::TempDir home;
    platform::Environment::Scope scope({{"HOME", home.path().string()}});
    const auto folder = TtsCacheDirectory::ensure();
    EXPECT_EQ(folder, home.path() / ".cache" / "brookvoice");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // A marker file is placed in the folder before the second call. If ensure() recreated or
    // emptied an existing folder, the marker would be gone when it is read back.
    home.write(".cache/brookvoice/Models/keep", "x");
    EXPECT_EQ(TtsCacheDirectory::ensure(), folder);
    EXPECT_EQ(testsupport::readText(folder / "Models" / "keep"), "x");
}

TEST(TtsCacheDirectory, FollowsAnAbsoluteDesktopCacheFolder) {
    testsupport::TempDir home, cache;
    {
        // With both variables set, the absolute XDG_CACHE_HOME wins over HOME, and "brookvoice" is
        // appended directly, without a ".cache" level. The inner block ends this scope before the
        // next one sets other values.
        platform::Environment::Scope scope({{"HOME", home.path().string()}, {"XDG_CACHE_HOME", cache.path().string()}});
        EXPECT_EQ(TtsCacheDirectory::ensure(), cache.path() / "brookvoice");
    }
    // A relative XDG_CACHE_HOME is ignored and the path falls back to HOME. Using it would make
    // the cache depend on the current working directory.
    platform::Environment::Scope scope({{"HOME", home.path().string()}, {"XDG_CACHE_HOME", "relative/cache"}});
    EXPECT_EQ(TtsCacheDirectory::ensure(), home.path() / ".cache" / "brookvoice");
}

TEST(TtsCacheDirectory, PassesOnTheFileErrorWhenTheFolderCannotBeMade) {
    testsupport::TempDir home;
    // A regular file named .cache occupies the place of the parent directory, so creating
    // brookvoice below it has to fail. This works without changing permissions, which a privileged
    // user would bypass.
    home.write(".cache", "a file where the folder should be");
    platform::Environment::Scope scope({{"HOME", home.path().string()}});
    EXPECT_THROW(TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
}

using Chunks = std::vector<std::string>;

// Lengths are counted in characters, and a text that fits the limit is returned whole. Otherwise
// the cut falls after the last space or boundary mark inside the window, or exactly at the limit
// if there is none. Chunks carry no blanks at their ends, and a text of blanks yields no chunk.
TEST(PhonemeChunker, CutsAfterTheLastSpaceOrBoundaryOfEachPiece) {
    const PhonemeChunker::CharacterSet none;
    struct Case {
        std::string text;
        int max;
        Chunks expected;
        // Set for the rows that pass an empty boundary set, where punctuation no longer offers a
        // place to cut.
        bool noBoundaries = false;
    };
    // Take "ab cd ef" with a limit of 5: the window is "ab cd", its last space is after "ab", so
    // "ab" is cut off and the remaining "cd ef" fits as it is. For "ab,cdefg" the window "ab,cd"
    // is cut after the comma, giving "ab," and "cdefg"; with no boundary set the same window is
    // cut at the limit, giving "ab,cd" and "efg". In the last row, three accented letters and the
    // space make up the 4 characters, although they take 7 code points.
    const std::vector<Case> cases = {
        {"", 5, {}},
        {"          ", 5, {}},
        {"  ab  ", 5, {"ab"}},
        {"ab cd ef", 5, {"ab", "cd ef"}},
        {"abcdefgh", 5, {"abcde", "fgh"}},
        {"ab,cdefg", 5, {"ab,", "cdefg"}},
        {"a,bcd", 3, {"a,", "bcd"}},
        {"a b c", 1, {"a", "b", "c"}},
        {"ab,cdefg", 5, {"ab,cd", "efg"}, true},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}, true},
        {" abcdef ghi", 6, {"abcdef", "ghi"}},
        {"ab…cdefg", 5, {"ab…", "cdefg"}},
        {"ab—cdefg", 5, {"ab—", "cdefg"}},
        // A base letter with a combining mark is one character.
        {"e\u0301e\u0301e\u0301 xy", 4, {"e\u0301e\u0301e\u0301", "xy"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhonemeChunker::chunk(c.text, c.max, c.noBoundaries ? none : PhonemeChunker::defaultBoundaryPunctuation()),
                  c.expected)
            << c.text << " / " << c.max;
}

TEST(PhonemeChunker, LongTextKeepsEveryCharacterWithinTheLimit) {
    // A text of exactly 510 characters stays in one piece; the last line of this test shows that
    // one more character forces a second.
    EXPECT_EQ(PhonemeChunker::chunk(std::string(510, 'a'), 510).size(), 1u);
    std::string text;
    // Six words of 7 characters are followed by one item of 3, which mixes spaces, commas and
    // multi-byte letters. 400 items make 343 * 7 + 57 * 3 = 2572 characters, well over five times
    // the limit.
    for (int i = 0; i < 400; ++i) text += i % 7 == 6 ? "ə, " : "hɛlˈoʊ ";
    const Chunks chunks = PhonemeChunker::chunk(text, 510);
    ASSERT_GE(chunks.size(), 2u);
    std::string joined, expected;
    for (const auto& chunk : chunks) {
        // The limit applies to characters, not bytes: these phonetic letters take two bytes each
        // in UTF-8, so size() would report more than the limit allows.
        EXPECT_LE(text::characterCount(chunk), 510u);
        EXPECT_NE(chunk.front(), ' ');
        EXPECT_NE(chunk.back(), ' ');
        joined += chunk;
    }
    // Blanks are dropped on both sides before comparing, because a chunk loses the ones at its
    // cut. Going byte by byte is sound here, since a space byte cannot occur inside a multi-byte
    // UTF-8 character.
    for (char c : text)
        if (c != ' ') expected += c;
    std::string stripped;
    for (char c : joined)
        if (c != ' ') stripped += c;
    EXPECT_EQ(stripped, expected);
    EXPECT_GE(PhonemeChunker::chunk(std::string(511, 'a'), 510).size(), 2u);
}

TEST(AudioPostProcessor, FiltersFollowTheirDifferenceEquations) {
    // Inputs of zero, one and two samples must come back unchanged, even with a gain of -6 dB
    // requested.
    std::vector<float> empty, one{0.5f}, two{1.0f, 1.0f};
    AudioPostProcessor::removeRumble(one, 24000, 80);
    AudioPostProcessor::deEss(two, 24000, 6000, -6);
    EXPECT_EQ(one, std::vector<float>{0.5f});
    EXPECT_EQ(two, (std::vector<float>{1.0f, 1.0f}));
    AudioPostProcessor::applyTtsPostProcessing(empty, 24000, -6, true);
    EXPECT_TRUE(empty.empty());

    // The first sample passes through as it is, but the filter's previous output starts at 0 and
    // not at that sample. Each later output is a * (previous output + difference of inputs), and
    // for a constant both terms are 0, so everything after index 0 is exactly 0.
    std::vector<float> constant(100, 1.0f);
    AudioPostProcessor::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 1.0f);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);

    // The low-pass has a gain of one for a constant and starts from the signal's own level. A
    // start from zero would show up as a ramp in the first samples.
    std::vector<float> smooth(50, 0.25f);
    AudioPostProcessor::smoothHighFrequencies(smooth, 24000, 10000);
    for (float v : smooth) EXPECT_NEAR(v, 0.25f, 1e-6);

    std::vector<float> signal, flat;
    for (int i = 0; i < 480; ++i) signal.push_back(std::sin(i * 0.9f) + 0.3f * std::sin(i * 0.05f));
    flat = signal;
    // A shelf of 0 dB must change nothing beyond rounding, which is why the comparison with the
    // input allows 1e-4.
    AudioPostProcessor::deEss(flat, 24000, 6000, 0);
    for (std::size_t i = 0; i < signal.size(); ++i) EXPECT_NEAR(flat[i], signal[i], 1e-4);

    // Two samples: the second follows the high-pass equation.
    std::vector<float> pair{0.2f, 0.7f};
    AudioPostProcessor::removeRumble(pair, 24000, 80);
    // With an 80 Hz cutoff at 24000 Hz, rc is about 0.001989 and dt about 0.0000417, so a is about
    // 0.9795 and the second sample becomes about 0.490. The 0.0f in the expected value is the
    // previous output the filter starts with.
    const float rc = 1.0f / (6.283185f * 80), dt = 1.0f / 24000, a = rc / (rc + dt);
    EXPECT_FLOAT_EQ(pair[1], a * (0.0f + 0.7f - 0.2f));

    // The chain with no de-essing and no smoothing is the 80 Hz high-pass alone.
    std::vector<float> chained = signal, rumble = signal;
    AudioPostProcessor::applyTtsPostProcessing(chained, 24000, 0, false);
    AudioPostProcessor::removeRumble(rumble, 24000, 80);
    // Exact equality holds because both signals go through the same single filter; a de-esser run
    // at 0 dB would leave small rounding differences.
    EXPECT_EQ(chained, rumble);
    // A cut shelf lowers the energy of a high tone.
    std::vector<float> hiss;
    // 0.1 s of a 9000 Hz tone, which lies well above the 80 Hz high-pass, so the loss measured
    // below comes from the shelf.
    for (int i = 0; i < 2400; ++i) hiss.push_back(std::sin(i * 2 * 3.14159265f * 9000 / 24000));
    std::vector<float> cut = hiss;
    AudioPostProcessor::applyTtsPostProcessing(cut, 24000, -12, false);
    double before = 0, after = 0;
    // Energy is summed over the second half, after the filters have settled from their start. A
    // cut of 12 dB leaves about 0.25 of the amplitude, or 0.063 of the energy, so the bound of 0.2
    // has room for a shelf that has not reached its full depth at this frequency.
    for (int i = 1200; i < 2400; ++i) before += hiss[i] * hiss[i], after += cut[i] * cut[i];
    EXPECT_LT(after, before * 0.2);
}

// The texts are compared in full, so a change of wording shows up here. TTSError is read through
// what(), KokoroAneError through errorDescription().
TEST(SynthesisErrors, DescriptionsCarryTheirDetails) {
    EXPECT_STREQ(TTSError::processingFailed("boom").what(), "Processing failed: boom");
    EXPECT_STREQ(TTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(TTSError::corruptedModel("m").what(), "Model m is corrupted");
    EXPECT_STREQ(TTSError::modelNotFound("m").what(), "Model m not found");
    EXPECT_EQ(KokoroAneError::inputProcessingFailed("(empty input)").errorDescription(),
              "KokoroAne input processing failed: (empty input)");
    // The caller passes the actual length alone; the maximum of 510 in the text comes from the
    // error itself and equals the limit used in the chunker test above.
    EXPECT_EQ(KokoroAneError::phonemeSequenceTooLong(600).errorDescription(),
              "KokoroAne phoneme sequence has 600 characters (max 510).");
    EXPECT_EQ(KokoroAneError::acousticFramesExceedCap(2100, 2000).errorDescription(),
              "KokoroAne PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input.");
    EXPECT_EQ(KokoroAneError::vocabParseFailed("/m/vocab.json", "bad").errorDescription(),
              "KokoroAne vocab.json at /m/vocab.json is malformed: bad");
    EXPECT_EQ(KokoroAneError::unexpectedOutputShape("Tail", "[1, 2]", "[3]").errorDescription(),
              "KokoroAne stage 'Tail' returned unexpected shape (expected [1, 2], got [3]).");
    // The cause travels as an exception_ptr, and its what() text has to appear at the end of the
    // description.
    const auto failed = KokoroAneError::predictionFailed(
        "Albert", std::make_exception_ptr(std::runtime_error("model exploded")));
    EXPECT_EQ(failed.errorDescription(), "KokoroAne stage 'Albert' failed: model exploded");
    EXPECT_EQ(KokoroAneError::modelNotLoaded("Tail").errorDescription(),
              "KokoroAne model 'Tail' not loaded. Call initialize() first.");
}

}  // namespace
