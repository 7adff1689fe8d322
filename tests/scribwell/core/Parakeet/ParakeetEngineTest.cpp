/*
 * Runs the engine over a scripted recogniser, so language hints, second passes, warnings and
 * errors are checked without a real model. The settings come from a config file in a temporary
 * home, written before the engine is built because the constructor already acts on the language.
 * The recogniser's callbacks record what the engine asks of them. An engine transcribes only
 * between prepare() and release(). Sentence cutting and script detection are static and tested on
 * plain values.
 */
#include "scribwell/core/Parakeet/ParakeetEngine.h"

#include <gtest/gtest.h>

#include "platform/media/AudioFileWriter.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Resolver/EngineResolver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using brookvoice::AsrModelVersion;
using brookvoice::Language;
namespace fs = std::filesystem;

namespace {

// The callbacks from recogniser() hold this, so a World must stay in place and outlive the engines
// using it; the tests declare it before them.
struct World {
    testsupport::TempHome dir;
    std::vector<std::optional<Language>> hints;
    // Texts for the passes in order; a pass beyond the end of the list gets "second".
    std::vector<std::string> firstPassTexts{"hello"};
    int loads = 0, cleanups = 0;

    // Replaces the whole config file, so other settings written earlier are gone. The value goes
    // into the JSON as it is and must need no escaping.
    void language(const std::string& value) {
        dir.write(".config/vesk-scribwell/config.json", R"({"transcription": {"language": ")" + value + R"("}})");
    }
    ParakeetEngine::Recogniser recogniser() {
        ParakeetEngine::Recogniser r;
        r.load = [this](AsrModelVersion, std::stop_token) { ++loads; };
        r.pass = [this](const fs::path&, std::optional<Language> hint, std::stop_token) {
            // Recorded before the text is picked, so hints.size() is the number of this pass,
            // counted from 1: the first pass reads index 0.
            hints.push_back(hint);
            brookvoice::ASRResult result;
            result.text = hints.size() <= firstPassTexts.size() ? firstPassTexts[hints.size() - 1] : "second";
            result.duration = 2.5;
            return result;
        };
        r.cleanup = [this] { ++cleanups; };
        return r;
    }
    fs::path audio(double seconds = 0.5) {
        auto path = dir / "mic.wav";
        auto writer = platform::AudioFileWriter::create(path, platform::AudioFileWriter::Format::wav16, 16000, 1);
        std::vector<float> samples(static_cast<size_t>(seconds * 16000), 0.1f);
        // Zero seconds leaves a wav file with no samples, which is how the empty audio case is
        // made; the default half second gives 8000.
        if (!samples.empty()) writer->write(samples.data(), static_cast<int64_t>(samples.size()));
        writer->close();
        return path;
    }
};

// German is hinted from the first pass. Russian meetings may mix in English, so the first pass
// goes without a hint and the script with more letters picks the second: "привет all" has six
// Cyrillic letters against three Latin, "hello всем" four against five. "123 ..." has no letters,
// so no second pass follows.
TEST(ParakeetEngine, LabelsHintsAndSecondPassesFollowTheMeetingLanguage) {
    struct Case {
        std::string language;
        std::string firstText;
        std::string label;
        std::vector<std::optional<Language>> hints;
    } cases[] = {
        {"", "hello", "parakeet-tdt-0.6b-v3-coreml", {std::nullopt}},
        {"de", "hallo", "parakeet-tdt-0.6b-v3-coreml (de+en)", {Language::german}},
        {"ru", "привет all", "parakeet-tdt-0.6b-v3-coreml (ru+en)", {std::nullopt, Language::russian}},
        {"ru", "hello всем", "parakeet-tdt-0.6b-v3-coreml (ru+en)", {std::nullopt, Language::english}},
        {"ru", "123 ...", "parakeet-tdt-0.6b-v3-coreml (ru+en)", {std::nullopt}},
    };
    for (const auto& c : cases) {
        World w;
        if (!c.language.empty()) w.language(c.language);
        w.firstPassTexts = {c.firstText};
        ParakeetEngine engine(AsrModelVersion::v3, w.recogniser());
        EXPECT_EQ(engine.model(), c.label) << c.language;
        engine.prepare();
        // A second prepare() must not load the model again.
        engine.prepare();
        EXPECT_EQ(w.loads, 1);
        engine.transcribe(w.audio());
        EXPECT_EQ(w.hints, c.hints) << c.language << " / " << c.firstText;
    }
}

TEST(ParakeetEngine, WarningsAndFailures) {
    World w;
    w.language("ru");
    // The constructor prints the warning, so the capture has to start before it.
    testing::internal::CaptureStderr();
    ParakeetEngine v2(AsrModelVersion::v2, w.recogniser());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: parakeet v2 is English-only but language is \"ru\" \u2014 it will transcribe phonetic nonsense "
              "rather than fail; set transcription.model to \"v3\"\n");
    EXPECT_EQ(v2.model(), "parakeet-tdt-0.6b-v2-coreml");
    EXPECT_TRUE(v2.expected().empty());

    w.language("xx");
    testing::internal::CaptureStderr();
    ParakeetEngine unknown(AsrModelVersion::v3, w.recogniser());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: parakeet doesn't know language \"xx\" \u2014 transcribing without a script hint\n");

    // The version name is matched by exact case: "V3" is unknown and falls back to v3 with a
    // warning.
    w.dir.write(".config/vesk-scribwell/config.json", R"({"transcription": {"model": "V3"}})");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParakeetEngine::configuredVersion(), AsrModelVersion::v3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: unknown parakeet model \"V3\" \u2014 using v3\n");

    // Not permanent, as the same engine can transcribe once it is prepared; a file without audio,
    // below, is a permanent failure.
    try {
        unknown.transcribe(w.audio());
        ADD_FAILURE();
    } catch (const ParakeetEngineError& e) {
        EXPECT_STREQ(e.what(), "parakeet engine used before prepare()");
        EXPECT_FALSE(e.isPermanent());
    }
    unknown.prepare();
    try {
        unknown.transcribe(w.audio(0));
        ADD_FAILURE();
    } catch (const ParakeetEngineError& e) {
        EXPECT_STREQ(e.what(), "unreadable or empty audio mic.wav");
        EXPECT_TRUE(e.isPermanent());
    }
    unknown.release();
    EXPECT_EQ(w.cleanups, 1);
    // After release() even good audio is refused, as before prepare().
    EXPECT_THROW(unknown.transcribe(w.audio()), ParakeetEngineError);
}

TEST(ParakeetEngine, WordsAreCutIntoSentencesByPunctuationGapsAndLength) {
    using W = brookvoice::WordTiming;
    // "there." closes a sentence by its full stop. The gap before "word" is 3.31 - 2.2 = 1.11 s,
    // over the one second allowed, and cuts again.
    auto segs = ParakeetEngine::segments({{"Hi", 0, 0.5}, {"there.", 0.6, 1.0}, {"next", 2.0, 2.2},
                                          {"word", 3.31, 3.5}});
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0], (TranscriptSegment{0, 1.0, "Hi there.", std::nullopt}));
    EXPECT_EQ(segs[1].text, "next");  // 1.11 s gap before "word"
    EXPECT_EQ(segs[2].text, "word");

    // A gap of exactly one second keeps the words together.
    EXPECT_EQ(ParakeetEngine::segments({{"a", 0, 1}, {"b", 2, 3}}).size(), 1u);

    // The gaps are 0.05 s and nothing is punctuated, so only length can cut: words 0 to 59 stay
    // together and word 60 starts the next segment at 60 * 0.1 = 6.0.
    std::vector<W> many;
    for (int i = 0; i < 61; ++i) many.push_back({"w", i * 0.1, i * 0.1 + 0.05});
    auto cut = ParakeetEngine::segments(many);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_DOUBLE_EQ(cut[1].start, 6.0);

    // Without word timings the trimmed text becomes one segment over the whole duration; blank
    // text gives none.
    brookvoice::ASRResult noTimings;
    noTimings.text = "  just text \n";
    noTimings.duration = 4.2;
    EXPECT_EQ(ParakeetEngine::transcript(noTimings), (std::vector<TranscriptSegment>{{0, 4.2, "just text", std::nullopt}}));
    noTimings.text = " ";
    EXPECT_TRUE(ParakeetEngine::transcript(noTimings).empty());

    EXPECT_EQ(ParakeetEngine::dominantScript("Ελληνικά abc"), ParakeetEngine::Script::greek);
    EXPECT_EQ(ParakeetEngine::dominantScript("ab вг"), ParakeetEngine::Script::latin);  // a tie goes to Latin
    // × and ÷ sit among the accented Latin letters in Unicode but are not letters, so they count
    // for no script.
    EXPECT_EQ(ParakeetEngine::dominantScript("×÷ 42"), std::nullopt);
}

TEST(ParakeetEngine, TheResolverBuildsItOnceRegistered) {
    // Used only for its temporary home, so the engine is built without a user's own config.
    World w;
    registerParakeetEngine();
    auto engine = EngineResolver::localEngine("parakeet");
    EXPECT_EQ(engine->name(), "parakeet");
    EXPECT_NE(dynamic_cast<ParakeetEngine*>(engine.get()), nullptr);
}

}  // namespace
