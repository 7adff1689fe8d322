// Every decode packaging, the speculative path and the environment switches
// give the same tokens at the same frames for one script.
#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRError.h"
#include "StreamingTestSupport.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/support/TinyModel.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using namespace streamtest;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A language tag and a word on frame 0, a word on frame 1, ten tokens on
// frame 3 (the most one frame may give), a word on frame 4.
speechtest::StreamingFolderSpec scriptedSpec() {
    // Each script entry is a frame and the token given on it. Tokens 6 and 7 are declared as
    // language tags, so the opening {0, 6} sets the language and adds no word.
    speechtest::StreamingFolderSpec spec;
    spec.langTags = {6, 7};
    spec.script = {{0, 6}, {0, 0}, {1, 1}};
    // Tokens 8, 9 and 10 repeat in turn. The tenth is 8 again, which is why the expected text has
    // "one" directly before "again".
    for (int i = 0; i < 10; ++i) spec.script.push_back({3, 8 + i % 3});
    spec.script.push_back({4, 2});
    return spec;
}

const std::string kExpected = "hello world one two three one two three one two three one again";

struct Outcome {
    std::string text;
    std::vector<std::int64_t> frames;
    std::optional<std::string> language;
};

// Plays the script through the manager in the order a caller would: bind the shared models, feed
// the audio, read timings and language, then finish. A chunk covers two frames, so three chunks
// reach frames 0 to 5 and the whole script. The manager belongs to the caller, who reads its
// speculative counters afterwards.
Outcome run(const SharedNemotronMultilingualModels& set, Manager& manager) {
    manager.loadFromShared(set);
    manager.process(tone(kChunk * 3));
    Outcome o;
    // Dividing a time by the frame length may land slightly off a whole number, so the quotient is
    // rounded; cutting it could give the frame before.
    for (const auto& t : manager.getTokenTimings()) o.frames.push_back(std::llround(t.startTime / 0.08));
    o.language = manager.detectedLanguage();
    o.text = manager.finish();
    return o;
}

}  // namespace

TEST(StreamingDecodePaths, EveryPackagingGivesTheSameTokens) {
    // A layout edits the common specification to choose which networks the folder holds. The
    // speculative flag is what the counters must confirm, because the text alone cannot show which
    // path ran.
    struct Case {
        const char* name;
        std::function<void(speechtest::StreamingFolderSpec&)> layout;
        platform::Environment::Map environment;
        bool speculative = false;
    } cases[] = {
        {"bare decoder and joint", [](auto&) {}, {}},
        {"fused", [](auto& s) { s.decoder = s.joint = false, s.decoderJoint = true; }, {}},
        {"fused argmax", [](auto& s) { s.decoder = s.joint = false, s.decoderJointArgmax = true; }, {}},
        {"fused on the projection", [](auto& s) { s.decoder = s.joint = false, s.decoderJointNoEncProj = true; }, {}},
        {"projection missing, bare pair next", [](auto& s) { s.encoderProj = false, s.decoderJointNoEncProj = true; }, {}},
        {"speculative, bare drain", [](auto& s) { s.batchedJoint = true; }, {}, true},
        {"speculative, argmax drain", [](auto& s) { s.batchedJoint = s.decoderJointArgmax = true; }, {}, true},
        {"speculative, projected drain", [](auto& s) { s.batchedJoint = s.decoderJointNoEncProj = true; }, {}, true},
        {"speculative switched off", [](auto& s) { s.batchedJoint = true; },
         {{"BROOKVOICE_ENABLE_SMART_SPECULATIVE", "No"}}},
        {"token buffers not reused, prefetch off", [](auto&) {},
         {{"BROOKVOICE_DISABLE_TOKEN_PREALLOC", ""}, {"BROOKVOICE_DISABLE_TRIPLE_STAGE", "0"}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir temp;
        // Built anew for each case, since the layout changes it and must not affect the next one.
        auto spec = scriptedSpec();
        c.layout(spec);
        // The models are loaded before the switches are set, so the switches have to be read by
        // the manager and not while the set is being preloaded.
        const auto set = Manager::preloadShared(speechtest::writeStreamingFolder(temp / std::to_string(index++), spec));
        // Declared ahead of the manager, so it is destroyed after it and covers its whole life.
        platform::Environment::Scope env(c.environment);
        Manager manager;
        const Outcome o = run(set, manager);
        EXPECT_EQ(o.text, kExpected);
        EXPECT_EQ(o.language, "en");
        // The expected frames hold 13 entries for the 14 scripted tokens: the language tag gets no
        // timing.
        std::vector<std::int64_t> frames{0, 1};
        frames.insert(frames.end(), 10, 3);
        frames.push_back(4);
        EXPECT_EQ(o.frames, frames);
        if (c.speculative) {
            // Chunk 0: two windows with a hit each; chunk 1: one window, a
            // hit on its second frame and a full drain; chunk 2: a hit, then
            // an all-blank window.
            EXPECT_EQ(manager.specWindowsHitNonBlank(), 4);
            EXPECT_EQ(manager.specWindowsAllBlank(), 1);
            // Every window counts either as a hit or as all blank, so the total is 4 + 1.
            EXPECT_EQ(manager.specWindowsTotal(), 5);
        } else {
            // For the switched-off case the batched joint is in the folder, so a count of zero
            // shows that the switch was obeyed and not that the network was missing.
            EXPECT_EQ(manager.specWindowsTotal(), 0);
        }
    }
}

TEST(StreamingDecodePaths, MissingOutputsAndMissingPathsAreProcessingFailures) {
    testsupport::TempDir temp;
    // Returns the error text, or "no error" when the call succeeds, so a missing exception shows
    // up as a plain text mismatch. Exceptions of other types pass through and fail the test.
    auto text = [](auto&& call) {
        try {
            call();
            return std::string("no error");
        } catch (const ASRError& e) {
            return std::string(e.what());
        }
    };
    // The projected packaging alone, with an encoder that gives no projection.
    auto spec = scriptedSpec();
    // With both bare networks gone, the projected packaging is the only one left, and it cannot be
    // fed without the encoder's projection.
    spec.decoder = spec.joint = false;
    spec.decoderJointNoEncProj = true;
    spec.encoderProj = false;
    {
        // Preloading still succeeds, because a decode packaging is present in the folder. The
        // missing projection only comes to light when the first chunk is processed.
        const auto set = Manager::preloadShared(speechtest::writeStreamingFolder(temp / "noproj", spec));
        Manager manager;
        manager.loadFromShared(set);
        EXPECT_EQ(text([&] { manager.process(tone(kChunk)); }),
                  "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
        // The failing chunk is not counted as processed.
        EXPECT_EQ(manager.processedChunks(), 0);
    }

    // A fused packaging without its "h_out".
    spec = scriptedSpec();
    spec.decoder = spec.joint = false;
    spec.decoderJoint = true;
    const auto folder = speechtest::writeStreamingFolder(temp / "fused", spec);
    // Replaces the working network with one that takes the same inputs but returns only "logits"
    // and "c_out". The values do not matter, since decoding has to stop at the missing output.
    speechtest::TinyModel broken;
    broken.inputs = {{"token", "int32", {1, 1}},
                     {"token_length", "int32", {1}},
                     {"h_in", "float32", {1, 1, 4}},
                     {"c_in", "float32", {1, 1, 4}},
                     {"encoder", "float32", {1, 8, 1}}};
    broken.outputs = {{"logits", "float32", {1, 1, 1, 13}}, {"c_out", "float32", {1, 1, 4}}};
    broken.body = "return {\"logits\": torch.zeros(1, 1, 1, 13), \"c_out\": c_in}";
    // The whole model folder is removed first so that nothing of the working network is left in
    // it. This must happen before preloadShared() reads the folder.
    std::filesystem::remove_all(folder / "decoder_joint.mlmodelc");
    broken.write(folder / "decoder_joint.mlmodelc");
    const auto set = Manager::preloadShared(folder);
    Manager manager;
    manager.loadFromShared(set);
    Transcript transcript;
    // Attached before any audio is processed, so text sent out ahead of the failure would be
    // recorded and break the check below.
    transcript.attach(manager);
    EXPECT_EQ(text([&] { manager.process(tone(kChunk)); }), "ASR processing failed: Fused decoder_joint failed");
    EXPECT_TRUE(transcript.all().empty());
    EXPECT_EQ(manager.processedChunks(), 0);
    // chunkCount() includes the chunk that failed, while processedChunks() leaves it out.
    EXPECT_EQ(manager.chunkCount(), 1);
}
