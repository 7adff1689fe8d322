// The batch recogniser with and without vocabulary boosting: tiny generated
// recogniser models that mis-hear a product name, and a tiny CTC model pair
// whose audio says it right.
#include <fstream>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/Foundation/AudioWAV.h"
#include "Brookvoice/Hub/HFClient.h"
#include "Brookvoice/Vocabulary/VocabularyBoosting.h"
#include "VocabularyKit.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/ASR/TinyAsrBundle.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/EnvironmentHome.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using vocabtest::M;
namespace fs = std::filesystem;

namespace {

// CTC pieces; the blank is id 8.
const std::vector<std::string> kCtcPieces = {"<unk>", M, M + "we", M + "use", M + "kuber", "netes", "nets", M + "daily"};

// "we use kubernetes daily" from `offset` frames on: the recogniser hears
// "kubernets", the CTC model "kubernetes".
asrtest::BundleSpec recogniser(std::int64_t offset) {
    asrtest::BundleSpec spec;
    spec.vocabulary = {{5, M + "we"}, {6, M + "use"}, {7, M + "kuber"}, {8, "nets"}, {9, M + "daily"}};
    spec.script = {{offset, 5}, {offset + 5, 6}, {offset + 10, 7}, {offset + 13, 8}, {offset + 20, 9}};
    return spec;
}

std::map<std::int64_t, std::int64_t> spoken(std::int64_t offset) {
    std::map<std::int64_t, std::int64_t> frames;
    for (auto [frame, piece] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 2}, {5, 3}, {10, 4}, {13, 5}, {20, 7}}) {
        frames[offset + frame] = piece;
        frames[offset + frame + 1] = piece;
    }
    return frames;
}

// The decoded result, ignoring how long decoding took.
void expectSameResult(const ASRResult& a, const ASRResult& b) {
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.tokenTimings, b.tokenTimings);
    EXPECT_EQ(a.ctcDetectedTerms, b.ctcDetectedTerms);
    EXPECT_EQ(a.ctcAppliedTerms, b.ctcAppliedTerms);
}

void writeWav(const fs::path& path, const std::vector<float>& samples) {
    const auto bytes = AudioWAV::data(samples, 16000, false);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

class VocabularyBoostingTest : public ::testing::Test {
protected:
    testsupport::EnvironmentHome dir{{{"XDG_DATA_HOME", "data"}, {"TMPDIR", "tmp"}}};
    hubtest::LogCapture log;

    void SetUp() override {
        fs::create_directories(dir / "tmp");
        HFClient::setOfflineMode(true);  // every model is on disk
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    // The CTC pair in its default folder and the vocabulary tokenized for it.
    CustomVocabularyContext::WithModels vocabulary(std::int64_t offset, const std::string& terms) {
        vocabtest::CtcPairSpec spec;
        spec.frameTokens = spoken(offset);
        spec.logit = 24.0f;  // a piece that is not spoken costs as much as with real models
        vocabtest::writeCtcFolder(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), kCtcPieces, spec);
        return CustomVocabularyContext::loadWithCtcTokens(dir.write("terms.txt", terms).string(), CtcModelVariant::ctc110m);
    }
    std::shared_ptr<AsrManager> manager(std::int64_t offset, ASRConfig config = ASRConfig()) {
        return AsrManager::create(config, asrtest::makeBundle(dir / "asr", recogniser(offset)));
    }
    static ASRResult transcribe(AsrManager& asr, const std::vector<float>& audio) {
        TdtDecoderState state(2);
        return asr.transcribe(audio, state);
    }
};

TEST_F(VocabularyBoostingTest, ATermListCorrectsTheTranscript) {
    const auto loaded = vocabulary(10, "Kubernetes\n");
    auto asr = manager(10);
    const auto audio = asrtest::clockAudio(48000);
    const auto plain = transcribe(*asr, audio);
    ASSERT_EQ(plain.text, "we use kubernets daily");
    EXPECT_FALSE(plain.ctcDetectedTerms);

    configureVocabularyBoosting(*asr, loaded.vocab, loaded.models);
    EXPECT_TRUE(log.contains("Vocabulary boosting configured with 1 terms (isLargeVocab: false)"));
    const auto boosted = transcribe(*asr, audio);
    EXPECT_EQ(boosted.text, "we use Kubernetes daily");
    EXPECT_EQ(boosted.ctcDetectedTerms, (std::vector<std::string>{"Kubernetes"}));
    EXPECT_EQ(boosted.ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
    expectSameResult(boosted.withRescoring(plain.text, std::nullopt, std::nullopt), plain);
    EXPECT_TRUE(log.contains("Vocabulary rescoring applied 1 replacement(s) in transcript"));

    // Worker copies decode windows only; they never rescore.
    EXPECT_EQ(asr->makeWorkerClone()->resultRescoring(), nullptr);

    // A file read through a temporary sample file is boosted the same way.
    auto streaming = manager(10, ASRConfig(16000, TdtConfig(), 1024, 4, true, 1000));
    configureVocabularyBoosting(*streaming, loaded.vocab, loaded.models);
    writeWav(dir / "clip.wav", audio);
    TdtDecoderState state(2);
    EXPECT_EQ(streaming->transcribe(dir / "clip.wav", state).text, "we use Kubernetes daily");
}

TEST_F(VocabularyBoostingTest, LongAudioIsSpottedAcrossChunks) {
    // The word lies after the first 15-second window of both models.
    const auto loaded = vocabulary(190, "Kubernetes\n");
    auto asr = manager(190);
    const auto audio = asrtest::clockAudio(20 * 16000);
    ASSERT_EQ(transcribe(*asr, audio).text, "we use kubernets daily");
    configureVocabularyBoosting(*asr, loaded.vocab, loaded.models);
    EXPECT_EQ(transcribe(*asr, audio).text, "we use Kubernetes daily");
}

TEST_F(VocabularyBoostingTest, NothingToBoostLeavesTheResultAlone) {
    const auto loaded = vocabulary(10, "Harbor Point\nWeft\n");
    auto asr = manager(10);
    const auto audio = asrtest::clockAudio(48000);
    const auto plain = transcribe(*asr, audio);
    configureVocabularyBoosting(*asr, loaded.vocab, loaded.models);
    expectSameResult(transcribe(*asr, audio), plain);

    // A spotter whose models break their contract: logged, result as decoded.
    vocabtest::CtcPairSpec broken;
    broken.output = vocabtest::HeadOutput::none;
    vocabtest::writeCtcFolder(dir / "broken", kCtcPieces, broken);
    const auto brokenModels = CtcModels::loadDirect(dir / "broken", CtcModelVariant::ctc110m);
    configureVocabularyBoosting(*asr, vocabulary(10, "Kubernetes\n").vocab, brokenModels, std::nullopt, dir / "broken");
    expectSameResult(transcribe(*asr, audio), plain);
    EXPECT_FALSE(log.startingWith("Vocabulary rescoring failed: ASR processing failed: Missing CTC head output").empty());

    // A rescorer that cannot be made leaves the recogniser as it was.
    asr->setResultRescoring(nullptr);
    EXPECT_THROW(configureVocabularyBoosting(*asr, loaded.vocab, loaded.models, std::nullopt, dir / "nowhere"),
                 CtcTokenizer::Error);
    EXPECT_EQ(asr->resultRescoring(), nullptr);
}
