// Vocabulary boosting of confirmed windows: tiny generated recogniser models
// that mis-hear a product name in the second window, and a tiny CTC model
// pair whose audio says it right.
#include <gtest/gtest.h>

#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "ScriptedInference.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/Vocabulary/VocabularyKit.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::M;
namespace fs = std::filesystem;

namespace {

// CTC pieces; the blank is id 8.
const std::vector<std::string> kPieces = {"<unk>", M, M + "we", M + "use", M + "kuber", "netes", "nets", M + "daily"};
// Windows of 2 s + 10.24 s + 2 s: window 1 covers frames 103 to 281 and the
// flush window of 25 s of audio frames 231 to 312.
constexpr std::int64_t kSpoken = 170;

}  // namespace

class SlidingWindowBoostingTest : public ::testing::Test {
protected:
    testsupport::EnvironmentHome dir{{{"XDG_DATA_HOME", "data"}, {"TMPDIR", "tmp"}}};
    hubtest::LogCapture log;

    void SetUp() override {
        fs::create_directories(dir / "tmp");
        HFClient::setOfflineMode(true);
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    CustomVocabularyContext::WithModels vocabulary(const std::string& terms) {
        vocabtest::CtcPairSpec spec;
        for (auto [frame, piece] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 2}, {5, 3}, {10, 4}, {13, 5}, {20, 7}}) {
            spec.frameTokens[kSpoken + frame] = piece;
            spec.frameTokens[kSpoken + frame + 1] = piece;
        }
        spec.logit = 24.0f;
        vocabtest::writeCtcFolder(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), kPieces, spec);
        return CustomVocabularyContext::loadWithCtcTokens(dir.write("terms.txt", terms).string(),
                                                          CtcModelVariant::ctc110m);
    }
    // "we use kubernets daily" in window 1, "today" in the flush window.
    std::shared_ptr<SlidingWindowAsrManager> manager(double threshold) {
        asrtest::BundleSpec spec;
        spec.version = AsrModelVersion::v3;
        spec.vocabulary = {{5, M + "we"}, {6, M + "use"}, {7, M + "kuber"}, {8, "nets"}, {9, M + "daily"}, {10, M + "today"}};
        spec.script = {{kSpoken, 5}, {kSpoken + 5, 6}, {kSpoken + 10, 7}, {kSpoken + 13, 8}, {kSpoken + 20, 9}, {290, 10}};
        auto made = SlidingWindowAsrManager::create(SlidingWindowAsrConfig(10.24, 1, 2, 2, 10, threshold));
        made->loadModels(asrtest::makeBundle(dir / "asr", spec));
        return made;
    }
};

TEST_F(SlidingWindowBoostingTest, ConfirmedWindowsAreRescoredTowardsTheVocabulary) {
    struct Case {
        double threshold;
        std::string window1, finished;
    };
    const std::vector<Case> cases{
        // Confirmed windows are rescored, and the transcripts carry the term.
        {0.85, "we use Kubernetes daily", "we use Kubernetes daily today"},
        // A window that does not confirm keeps the recogniser's words.
        {0.95, "we use kubernets daily", "today"},
    };
    const auto loaded = vocabulary("Kubernetes\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        auto recogniser = manager(c.threshold);
        recogniser->configureVocabularyBoosting(loaded.vocab, loaded.models);
        auto updates = recogniser->transcriptionUpdates();
        recogniser->startStreaming(AudioSource::microphone);
        slidingtest::streamInBuffers(*recogniser, asrtest::clockAudio(400000));
        EXPECT_EQ(recogniser->finish(), c.finished);
        recogniser->cancel();
        std::vector<std::string> texts;
        while (auto update = updates.next()) texts.push_back(update->text);
        EXPECT_EQ(texts, (std::vector<std::string>{"", c.window1, "today"}));
    }
    bool configured = false;
    for (const auto& entry : log.entries())
        if (entry.message == "Vocabulary boosting configured with 1 terms (isLargeVocab: false)")
            configured = entry.category == "SlidingWindowASR";
    EXPECT_TRUE(configured);
    EXPECT_EQ(log.startingWith("Vocabulary rescoring applied 1 replacement(s) in streaming chunk").size(), 1u);
}

TEST_F(SlidingWindowBoostingTest, AFailedSetUpKeepsTheEarlierBoosting) {
    const auto loaded = vocabulary("Kubernetes\n");
    auto recogniser = manager(0.85);
    recogniser->configureVocabularyBoosting(loaded.vocab, loaded.models);
    // Without the tokenizer file the rescorer cannot be made.
    fs::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_ANY_THROW(recogniser->configureVocabularyBoosting(loaded.vocab, loaded.models));
    recogniser->startStreaming(AudioSource::microphone);
    slidingtest::streamInBuffers(*recogniser, asrtest::clockAudio(400000));
    EXPECT_EQ(recogniser->finish(), "we use Kubernetes daily today");
}
