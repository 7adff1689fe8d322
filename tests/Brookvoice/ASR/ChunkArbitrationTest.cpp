#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ChunkProcessor.h"
#include "TinyAsrBundle.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using Stats = ChunkProcessor::ProbeStatistics;

namespace {

Stats stats(std::int64_t nA, float confA, std::int64_t nB, float confB, std::int64_t nC, float confC,
            std::int64_t agreeing) {
    return {nA, nB, nC, confA * static_cast<float>(nA), confB * static_cast<float>(nB), confC * static_cast<float>(nC),
            agreeing};
}

TEST(ChunkArbitrationTest, ProbeRule) {
    struct Case {
        std::string name;
        Stats probe;
        char choice;
    };
    const std::vector<Case> cases = {
        {"more tokens, agreeing, similar confidence", stats(100, 0.90f, 100, 0.9f, 120, 0.92f, 80), 'C'},
        {"C confidence too far off, B like A", stats(100, 0.90f, 100, 0.9f, 120, 0.94f, 80), 'A'},
        {"14 per cent more is not enough", stats(100, 0.90f, 100, 0.9f, 114, 0.90f, 100), 'A'},
        {"too little agreement", stats(100, 0.90f, 100, 0.9f, 120, 0.90f, 74), 'A'},
        {"B fewer and surer", stats(100, 0.80f, 75, 0.85f, 100, 0.8f, 100), 'B'},
        {"B not sure enough", stats(100, 0.80f, 75, 0.8005f, 100, 0.8f, 100), 'A'},
        {"B far too few", stats(100, 0.80f, 55, 0.99f, 100, 0.8f, 100), 'A'},
        {"no A tokens", stats(0, 0, 3, 0.9f, 5, 0.9f, 0), 'A'},
    };
    for (const auto& c : cases) EXPECT_EQ(c.probe.choose(), c.choice) << c.name;
    EXPECT_EQ(Stats{}.logLine('A'),
              "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
              "C-agree=1.0 -> A");
    EXPECT_EQ(stats(4, 0.5f, 2, 0.25f, 4, 0.5f, 3).logLine('C'),
              "[dual-decode probe] A=(n=4, conf=0.5) B=(n=2, conf=0.25) C=(n=4, conf=0.5) B/A=0.5 C/A=1.0 "
              "C-agree=0.75 -> C");
}

TEST(ChunkArbitrationTest, ArbitratedTranscriptionDecodesEveryChunkOnce) {
    testsupport::TempDir dir;
    asrtest::BundleSpec spec;
    spec.version = AsrModelVersion::v3;
    std::string expected;
    for (std::int64_t f = 3, i = 0; f < 497; f += 8, ++i) {
        spec.script.push_back({f, 100 + i, 2, 0.9f});
        spec.vocabulary[100 + i] = "\xE2\x96\x81w" + std::to_string(i);
        expected += (expected.empty() ? "" : " ") + ("w" + std::to_string(i));
    }
    const ASRConfig config(16000, TdtConfig(), 1024, 2, true, 480000, false, true);
    auto manager = AsrManager::create(config, asrtest::makeBundle(dir.path(), spec));
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(asrtest::clockAudio(500 * 1280)), 500 * 1280);
    std::vector<double> progress;
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), [&](double v) { progress.push_back(v); });
    EXPECT_EQ(result.text, expected);
    EXPECT_DOUBLE_EQ(result.duration, 40.0);
    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0}));
}

}  // namespace
