// Tensor routines, caches, the mel front end and the static helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "Brookvoice/Streaming/EncoderCacheManager.h"
#include "Brookvoice/Streaming/NemotronMelExtractor.h"
#include "Brookvoice/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "Brookvoice/Streaming/StreamingTensors.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A [1, bands, frames] array whose element (0, k, j) is k * 1000 + j.
MLMultiArray ramp(std::int64_t bands, std::int64_t frames) {
    MLMultiArray a({1, bands, frames}, MLMultiArrayDataType::float32);
    // The thousands name the band and the rest the frame, so a misplaced element shows where it
    // came from: 2111 is band 2, frame 111.
    for (std::int64_t k = 0; k < bands; ++k)
        for (std::int64_t j = 0; j < frames; ++j) a.setValueAt({0, k, j}, static_cast<double>(k * 1000 + j));
    return a;
}

}  // namespace

TEST(StreamingTensors, EncoderWindowAndMelCache) {
    // First chunk: no cache, zeros in front of the chunk's 112 frames.
    auto first = StreamingTensors::prependMelCachePure({}, ramp(4, 113), 121, 4, 9);
    EXPECT_EQ(first.shape(), (MLMultiArray::Shape{1, 4, 121}));
    for (std::int64_t j = 0; j < 9; ++j) EXPECT_EQ(first.valueAt({0, 2, j}), 0.0);
    EXPECT_EQ(first.valueAt({0, 2, 9}), 2000.0);
    EXPECT_EQ(first.valueAt({0, 2, 120}), 2111.0);  // frame 112 of 113 is dropped
    // The cache is taken from the end of the whole chunk, frames 104 to 112, and so includes the
    // frame that the window had no room for.
    auto cache = StreamingTensors::extractMelCachePure(ramp(4, 113), 4, 9);
    EXPECT_EQ(cache.shape(), (MLMultiArray::Shape{1, 4, 9}));
    EXPECT_EQ(cache.valueAt({0, 3, 0}), 3104.0);
    EXPECT_EQ(cache.valueAt({0, 3, 8}), 3112.0);

    // A 5-frame chunk: its frames at 9..13 and zeros after; its cache has 5
    // frames, so the next window has zeros in frames 5..8.
    auto shortWindow = StreamingTensors::prependMelCachePure(cache, ramp(4, 5), 121, 4, 9);
    // Window frame 0 is cache frame 0, which was frame 104 of the earlier chunk. Window frame 13
    // is frame 13 - 9 = 4 of the short chunk.
    EXPECT_EQ(shortWindow.valueAt({0, 1, 0}), 1104.0);
    EXPECT_EQ(shortWindow.valueAt({0, 1, 13}), 1004.0);
    EXPECT_EQ(shortWindow.valueAt({0, 1, 14}), 0.0);
    auto shortCache = StreamingTensors::extractMelCachePure(ramp(4, 5), 4, 9);
    auto next = StreamingTensors::prependMelCachePure(shortCache, ramp(4, 112), 121, 4, 9);
    // A short cache is placed from window frame 0 on, so its last frame is at 4 and the gap lies
    // between it and the new chunk, which still starts at 9.
    EXPECT_EQ(next.valueAt({0, 1, 4}), 1004.0);
    for (std::int64_t j = 5; j < 9; ++j) EXPECT_EQ(next.valueAt({0, 1, j}), 0.0);
}

TEST(StreamingTensors, StepsReadThroughStridesAndArgmaxTakesTheLowestOfEqualMaxima) {
    // "encoded" [1, 3, 4] stored time-major (non-contiguous for its shape).
    std::vector<float> storage(12);
    for (int t = 0; t < 4; ++t)
        for (int d = 0; d < 3; ++d) storage[static_cast<std::size_t>(t * 3 + d)] = static_cast<float>(d * 10 + t);
    // Strides {12, 1, 3} step 1 per feature and 3 per time step: element (0, 2, 1) is at 2 * 1 + 1
    // * 3 = 5 and holds 21.
    MLMultiArray strided(storage.data(), {1, 3, 4}, MLMultiArrayDataType::float32, {12, 1, 3});
    // Holds the same values in the default layout, so equal steps show that the strides are
    // followed. Reading the strided buffer as if it were packed would take offset 2 for feature 0
    // and give 20 instead of 2.
    MLMultiArray packed({1, 3, 4}, MLMultiArrayDataType::float32);
    for (int d = 0; d < 3; ++d)
        for (int t = 0; t < 4; ++t) packed.setValueAt({0, d, t}, d * 10 + t);
    MLMultiArray a({1, 3, 1}, MLMultiArrayDataType::float32), b({1, 3, 1}, MLMultiArrayDataType::float32);
    StreamingTensors::fillEncoderStep(a, strided, 2);
    StreamingTensors::fillEncoderStep(b, packed, 2);
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(a.value(d), d * 10 + 2);
        EXPECT_EQ(a.value(d), b.value(d));
    }
    // Here time comes before the features, the other way round from "encoded" above, so the step
    // keeps all five values.
    auto proj = StreamingTensors::extractEncoderProjStep(ramp(1, 5), 0);  // [1, 1, 5] read as [1, T=1, P=5]
    EXPECT_EQ(proj.shape(), (MLMultiArray::Shape{1, 1, 5}));
    EXPECT_EQ(proj.value(4), 4.0);
    // Of two frames the first is kept: the last value is 2000, where frame 1 would give 2001.
    auto decoderStep = StreamingTensors::sliceDecoderOutput(ramp(3, 2));
    EXPECT_EQ(decoderStep.shape(), (MLMultiArray::Shape{1, 3, 1}));
    EXPECT_EQ(decoderStep.value(2), 2000.0);

    MLMultiArray logits({4}, MLMultiArrayDataType::float32);
    // Indices 1 and 2 hold the same float, so the result depends on the tie rule alone: a later
    // equal value must not replace the first.
    const float values[] = {0.1f, 0.7f, 0.7f, 0.2f};
    for (int i = 0; i < 4; ++i) logits.setValue(i, values[i]);
    EXPECT_EQ(StreamingTensors::findMaxIndex(logits), 1);
}

TEST(StreamingCaches, ZeroArraysAndCachesFromAnOutput) {
    // The shapes are those of the channel, time and length caches, in this order. The length is an
    // int32 that starts at 0.
    auto caches = EncoderCacheManager::createInitialCaches({{1, 2, 3}, {2, 2}, {1}});
    EXPECT_EQ(caches.len.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(caches.len.count(), 1);
    EXPECT_EQ(caches.len.value(0), 0.0);
    EXPECT_EQ(caches.channel.shape(), (MLMultiArray::Shape{1, 2, 3}));
    auto state = EncoderCacheManager::createZeroArray({2, 1, 640}, MLMultiArrayDataType::float32);
    EXPECT_EQ(state.count(), 1280);
    // ASSERT stops at the first wrong element instead of reporting up to 1280 of them.
    for (std::int64_t i = 0; i < state.count(); ++i) ASSERT_EQ(state.value(i), 0.0);

    // The output leaves out cache_len_out on purpose: a missing name gives an empty optional, and
    // the other two caches are still found.
    platform::ml::MLDictionaryFeatureProvider output(std::map<std::string, MLMultiArray>{
        {"cache_channel_out", caches.channel}, {"cache_time_out", caches.time}});
    auto found = EncoderCacheManager::extractCachesFromOutput(output, "cache_channel_out", "cache_time_out", "cache_len_out");
    EXPECT_TRUE(found.channel && found.channel->sameArray(caches.channel));
    EXPECT_TRUE(found.time.has_value());
    EXPECT_FALSE(found.len.has_value());
}

TEST(StreamingMel, ChunkGivesBandsByFramesFromTheSpectrogram) {
    // 17920 samples are 112 steps of 160, and the extractor gives one frame more, 113. That is the
    // extra frame which the 121-frame window drops.
    std::vector<float> samples(17920);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto extractor = NemotronMelExtractor::make(128);
    const auto mel = extractor.melSpectrogram(samples);
    ASSERT_EQ(mel.shape(), (MLMultiArray::Shape{1, 128, 113}));
    // The comparison below is exact, so these settings have to stay equal to those the extractor
    // uses.
    AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                  AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto flat = reference.computeFlatTransposed(samples);
    // The reference is flat and goes frame by frame, hence t * 128 + m, while the extractor's
    // array has bands before frames. First, middle and last positions would expose a swapped
    // layout.
    for (std::int64_t t : {0, 56, 112})
        for (std::int64_t m : {0, 64, 127}) EXPECT_EQ(mel.valueAt({0, m, t}), flat.mel[static_cast<std::size_t>(t * 128 + m)]);
}

TEST(StreamingHelpers, ComputeUnitsFromTheEnvironment) {
    hubtest::LogCapture log;
    const AppLogger logger("Test");
    platform::ml::MLModelConfiguration base;
    base.computeUnits = platform::ml::MLComputeUnits::all;
    // Set to true, and the units to `all`, so that both changes made by an accepted override can
    // be seen.
    base.allowLowPrecisionAccumulationOnGPU = true;
    {
        platform::Environment::Scope env(platform::Environment::Map{{"X_CU", "cpu_and_ne"}});
        // The value is matched without regard to case and logged in capitals. Choosing units also
        // clears the low-precision flag.
        auto c = Manager::computeUnitOverride("X_CU", base, logger);
        EXPECT_EQ(c.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_FALSE(c.allowLowPrecisionAccumulationOnGPU);
        EXPECT_TRUE(log.contains("X_CU=CPU_AND_NE \xE2\x86\x92 MLComputeUnits.3"));
    }
    {
        // An unknown value is logged and the base comes back unchanged, the flag included; an
        // unset variable, tested last, does the same.
        platform::Environment::Scope env(platform::Environment::Map{{"X_CU", "GPU"}});
        auto c = Manager::computeUnitOverride("X_CU", base, logger);
        EXPECT_EQ(c.computeUnits, platform::ml::MLComputeUnits::all);
        EXPECT_TRUE(c.allowLowPrecisionAccumulationOnGPU);
        EXPECT_TRUE(log.contains("Unknown value for X_CU: GPU; ignoring"));
    }
    platform::Environment::Scope none(platform::Environment::Map{});
    EXPECT_TRUE(Manager::computeUnitOverride("X_CU", base, logger).allowLowPrecisionAccumulationOnGPU);
}

TEST(StreamingHelpers, TerminalPunctuationTidy) {
    // Text is trimmed, its first letter capitalised (Cyrillic too) and a stop added, an
    // ideographic one for Chinese. A question mark or an ellipsis already ends the sentence, so
    // nothing is added. Text of blanks only comes back as it was.
    const std::tuple<std::string, std::optional<std::string>, std::string> cases[] = {
        {"hello world", std::nullopt, "Hello world."},
        {"  \xE4\xBD\xA0\xE5\xA5\xBD  ", "zh-CN", "\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x82"},
        {"ok?", "en", "Ok?"},
        {"   ", "en", "   "},
        {"wait\xE2\x80\xA6", "en", "Wait\xE2\x80\xA6"},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "ru", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82."},
    };
    for (const auto& [text, language, expected] : cases)
        EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), expected) << text;
}

TEST(StreamingHelpers, PredictionOptionsBackOrdinaryOutputsOnly) {
    testsupport::TempDir temp;
    // Builds and loads a model with one input x of shape [1, 2]. The name becomes the folder, so
    // it must differ between calls.
    auto model = [&](const std::string& name, std::vector<speechtest::TinyFeature> outputs, std::string body) {
        speechtest::TinyModel m;
        m.inputs = {{"x", "float32", {1, 2}}};
        m.outputs = std::move(outputs);
        m.body = std::move(body);
        return InferenceModel::load(m.write(temp / (name + ".mlmodelc")));
    };
    auto loopOnly = model("Loop", {{"h_out", "float32", {1, 2}}, {"c_out", "float32", {1, 2}}},
                          "return {\"h_out\": x, \"c_out\": x}");
    // h_out and c_out get no backing, and with no other output there are no options at all. In the
    // mixed model only y is backed.
    EXPECT_FALSE(Manager::makePredictionOptions(loopOnly).has_value());
    auto mixed = model("Mixed", {{"y", "float32", {1, 2}}, {"h_out", "float32", {1, 2}}}, "return {\"y\": x, \"h_out\": x}");
    auto options = Manager::makePredictionOptions(mixed);
    ASSERT_TRUE(options.has_value());
    // ASSERT, because begin() of an empty map must not be dereferenced on the next line.
    ASSERT_EQ(options->outputBackings.size(), 1u);
    EXPECT_EQ(options->outputBackings.begin()->first, "y");
    // The 0 in the shape gives no fixed size to set a buffer aside for, so y is left without a
    // backing.
    auto flexible = model("Flexible", {{"y", "float32", {1, 0}}}, "return {\"y\": x[:, :0]}");
    EXPECT_FALSE(Manager::makePredictionOptions(flexible).has_value());
    EXPECT_FALSE(Manager::makePredictionOptions(nullptr).has_value());
}

TEST(StreamingHelpers, EnergyGateSettingsParse) {
    // Only a number strictly between 0 and 1 counts, and it must fill the whole string: "1" and
    // "0.1 " both give 0.
    const std::pair<std::optional<std::string>, float> thresholds[] = {
        {"0.02", 0.02f}, {"1", 0}, {"0", 0}, {"-0.5", 0}, {"abc", 0}, {" 0.1", 0}, {"0.1 ", 0}, {std::nullopt, 0}};
    for (const auto& [value, expected] : thresholds)
        EXPECT_FLOAT_EQ(Manager::parseVadRmsThreshold(value), expected) << value.value_or("<unset>");
    // Only a whole number above 0 is taken, with or without a plus sign; other input gives the
    // default of 2.
    const std::pair<std::optional<std::string>, std::int64_t> hangovers[] = {
        {"3", 3}, {"+3", 3}, {"0", 2}, {"-1", 2}, {"2.5", 2}, {"x", 2}, {std::nullopt, 2}};
    for (const auto& [value, expected] : hangovers)
        EXPECT_EQ(Manager::parseVadHangoverChunks(value), expected) << value.value_or("<unset>");

    // The switch is on by default. Only "no", "false" and "0" turn it off, in capitals or not;
    // "off" leaves it on, and blanks are not trimmed.
    const std::pair<std::optional<std::string>, bool> switches[] = {
        {"No", false}, {"FALSE", false}, {"0", false}, {"off", true}, {"disabled", true}, {" 0", true}, {std::nullopt, true}};
    for (const auto& [value, expected] : switches) {
        platform::Environment::Map map;
        // The unset case leaves the key out of the map, which differs from setting it to an empty
        // string. The setting is read again on each call, so one process can try all rows.
        if (value) map["BROOKVOICE_ENABLE_SMART_SPECULATIVE"] = *value;
        platform::Environment::Scope env(map);
        EXPECT_EQ(Manager::smartSpeculativeEnabled(), expected) << value.value_or("<unset>");
    }
}
