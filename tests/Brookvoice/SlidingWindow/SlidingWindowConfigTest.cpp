// The sliding-window configuration, its validation, the error texts, the
// update record and the frame offset of windows.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Brookvoice/SlidingWindow/SlidingWindowAsrConfig.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrError.h"
#include "Brookvoice/SlidingWindow/SlidingWindowAsrManager.h"
#include "Brookvoice/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

using namespace brookvoice;

namespace {

// Turns validate() into a value that can be compared: the payload of the thrown error, or an empty
// string when the configuration is accepted. An exception of another type is not caught here and
// fails the calling test.
std::string validationError(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        // The description is checked here once for every refused configuration, so the tables
        // below list only the payload, without its prefix.
        EXPECT_EQ(error.errorDescription(), "Invalid configuration: " + error.payload());
        return error.payload();
    }
    return {};
}

}  // namespace

TEST(SlidingWindowAsrConfigTest, WaysToMakeAConfiguration) {
    // The expected window is left context, chunk and right context together at 16 kHz. For
    // custom(5, 0.9) that is 2 + 5 + 2 = 9 s, or 144000 samples; the hypothesis chunk and the
    // minimum context do not enter the sum.
    struct Case {
        SlidingWindowAsrConfig config;
        double chunk, hypothesis, left, right, minContext, threshold;
        std::int64_t windowSamples;
    };
    // The two-argument constructor takes the threshold first and the chunk second, while custom()
    // takes the chunk first. The last row tells truncating each span from truncating the sum:
    // 16000.16, 0.64 and 1.44 samples become 16000 + 0 + 1 = 16001, whereas the untruncated total
    // of 16002.24 would give 16002.
    const std::vector<Case> cases{
        {SlidingWindowAsrConfig::defaultConfig(), 11, 2, 2, 2, 10, 0.85, 240000},
        {SlidingWindowAsrConfig::streaming(), 11, 1, 2, 2, 10, 0.8, 240000},
        {SlidingWindowAsrConfig::custom(5, 0.9), 5, 1, 2, 2, 10, 0.9, 144000},
        {SlidingWindowAsrConfig(0.7, 1.0), 1, 0.5, 2, 2, 10, 0.7, 80000},
        {SlidingWindowAsrConfig(3, 0.25, 1.5, 0.5, 4, 0.6), 3, 0.25, 1.5, 0.5, 4, 0.6, 80000},
        // Each span is truncated to whole samples before they are added.
        {SlidingWindowAsrConfig(1.00001, 1, 0.00004, 0.00009, 0, 0), 1.00001, 1, 0.00004, 0.00009, 0, 0, 16000 + 0 + 1},
    };
    for (const auto& c : cases) {
        // The doubles are compared exactly, so a value that comes back even slightly rounded
        // fails.
        EXPECT_EQ(c.config.chunkSeconds, c.chunk);
        EXPECT_EQ(c.config.hypothesisChunkSeconds, c.hypothesis);
        EXPECT_EQ(c.config.leftContextSeconds, c.left);
        EXPECT_EQ(c.config.rightContextSeconds, c.right);
        EXPECT_EQ(c.config.minContextForConfirmation, c.minContext);
        EXPECT_EQ(c.config.confirmationThreshold, c.threshold);
        EXPECT_FALSE(c.config.tdtConfig);
        EXPECT_EQ(c.config.windowSamples(), c.windowSamples);
        // The first two rows fill the model's limit of 240000 samples exactly and must still pass,
        // so the limit itself is allowed.
        EXPECT_EQ(validationError(c.config), "");
    }

    // A decoder configuration changes nothing else and reaches the batch
    // recogniser's configuration.
    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    tdt.blankId = 1024;
    const auto base = SlidingWindowAsrConfig::custom(5, 0.9);
    // The result is a separate value: base is compared again below and must still be without a
    // decoder configuration.
    const auto applied = base.applying(tdt);
    EXPECT_EQ(applied.tdtConfig, tdt);
    // Clearing the one field that may differ and comparing the whole object catches a change to
    // any field that equality covers, without listing them.
    auto withoutTdt = applied;
    withoutTdt.tdtConfig.reset();
    EXPECT_EQ(withoutTdt, base);
    EXPECT_EQ(applied.asrConfig(), ASRConfig(16000, tdt));
    // Without a decoder configuration the result equals a default ASRConfig, so applying() is what
    // brings in the decoder settings.
    EXPECT_EQ(base.asrConfig(), ASRConfig());
}

TEST(SlidingWindowAsrConfigTest, ValidationRefusesWindowsTheLoopOrTheModelCannotTake) {
    // Ordinary comparisons with NaN are false, so a range check such as "less than zero" would let
    // it through; it needs a check of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        SlidingWindowAsrConfig config;
        std::string message;
    };
    // The arguments run chunk, hypothesis, left, right, minimum context, threshold. The first row
    // gives 2 + 12 + 2 = 16 s, or 256000 samples. A chunk of 0.00005 s is 0.8 of a sample and
    // truncates to none. Minus infinity is also negative and plus infinity also too long, yet both
    // must be reported as not finite, so that check has to win over the others.
    const std::vector<Case> cases{
        {{12, 1, 2, 2, 10, 0.85},
         "leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) exceeds the model's "
         "maximum input of 15.0s (240000 samples at 16 kHz)"},
        {{11, 1, 2.5, 2, 10, 0.85},
         "leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) exceeds the model's "
         "maximum input of 15.0s (240000 samples at 16 kHz)"},
        // A chunk that never moves the window forward.
        {{0, 1, 2, 2, 10, 0.85}, "chunkSeconds = 0.0s is shorter than one sample at 16 kHz"},
        {{-1, 1, 2, 2, 10, 0.85}, "chunkSeconds = -1.0s is shorter than one sample at 16 kHz"},
        {{0.00005, 1, 2, 2, 10, 0.85}, "chunkSeconds = 5e-05s is shorter than one sample at 16 kHz"},
        // Negative contexts would make the window arithmetic meaningless.
        {{11, 1, -2, 2, 10, 0.85}, "leftContextSeconds = -2.0s is negative"},
        {{11, 1, 2, -0.5, 10, 0.85}, "rightContextSeconds = -0.5s is negative"},
        {{nan, 1, 2, 2, 10, 0.85}, "chunkSeconds = nan is not a finite number of seconds"},
        {{11, 1, inf, 2, 10, 0.85}, "leftContextSeconds = inf is not a finite number of seconds"},
        {{11, 1, 2, -inf, 10, 0.85}, "rightContextSeconds = -inf is not a finite number of seconds"},
        {{11, 1, 2, 2, nan, 0.85}, "minContextForConfirmation = nan is not a finite number of seconds"},
    };
    for (const auto& c : cases) EXPECT_EQ(validationError(c.config), c.message);
}

TEST(SlidingWindowAsrConfigTest, ErrorsUpdatesAndFrameOffsets) {
    // The wrapped error brings its own prefix, which is why the expected descriptions below hold
    // two prefixes before "boom".
    const auto cause = std::make_exception_ptr(ASRError::processingFailed("boom"));
    struct Case {
        SlidingWindowAsrError error;
        std::string description;
    };
    const std::vector<Case> cases{
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(cause), "Audio buffer processing failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::audioConversionFailed(cause), "Audio conversion failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::modelProcessingFailed(cause), "Model processing failed: ASR processing failed: boom"},
        {SlidingWindowAsrError::invalidConfiguration("x"), "Invalid configuration: x"},
        {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), c.description);
    // Two exception pointers are equal only when they refer to the same exception object, so this
    // shows that the cause is passed on and not rebuilt.
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(cause).cause(), cause);
    EXPECT_EQ(audioSourceName(AudioSource::microphone), "microphone");

    // The literal is split before "a" because a hex escape takes every hex digit that follows it,
    // and "a" is one. tokens() must return the pieces as they are, with the marker and the leading
    // space kept.
    SlidingWindowTranscriptionUpdate update{"a b", true, 0.9f, {}, {1, 2}, {{"\xE2\x96\x81" "a", 1, 0, 0.08, 0.9f}, {" b", 2, 0.08, 0.16, 0.9f}}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{"\xE2\x96\x81" "a", " b"}));
    // The list {1, 2} is still in the record after this, so the empty result shows that tokens()
    // is built from the timings alone.
    update.tokenTimings.clear();
    EXPECT_TRUE(update.tokens().empty());

    // Whole frames before the window's start are added; the rest is dropped.
    using M = SlidingWindowAsrManager;
    // A frame is 1280 samples, or 0.08 s at 16 kHz. 144000 / 1280 = 112.5, so 112 is added and
    // frame 5 becomes 117.
    EXPECT_EQ(M::applyGlobalFrameOffset({0, 5}, 144000), (std::vector<std::int64_t>{112, 117}));
    EXPECT_EQ(M::applyGlobalFrameOffset({3}, 1279), (std::vector<std::int64_t>{3}));
    // The division truncates toward zero: -1279 samples give an offset of 0, where rounding down
    // would give -1 and turn frame 3 into 2.
    EXPECT_EQ(M::applyGlobalFrameOffset({3}, -1279), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(M::applyGlobalFrameOffset({3}, 1280), (std::vector<std::int64_t>{4}));
    EXPECT_EQ(M::applyGlobalFrameOffset({}, 144000), (std::vector<std::int64_t>{}));
}
