// Loading one recogniser from a model folder, and the shared model set.
#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRError.h"
#include "StreamingTestSupport.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
using namespace streamtest;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace fs = std::filesystem;

namespace {

// Runs the call and returns the exception's text, or "no error" when there is none. The text is
// copied into the returned string before the exception is destroyed.
template <class Call>
std::string errorText(Call&& call) {
    try {
        call();
        return "no error";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

// Tests edit spec first and then call folder(), which writes the specification as it stands at
// that moment. Later edits do not reach a folder already written, so a changed layout needs
// another call, usually with a new name.
class StreamingLoading : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    hubtest::LogCapture log;
    speechtest::StreamingFolderSpec spec;

    fs::path folder(const std::string& name = "variant") { return speechtest::writeStreamingFolder(temp / name, spec); }
};

TEST_F(StreamingLoading, LoadsTheFirstFusedPackagingWarmsUpAndRecognises) {
    // All the packagings are present at once, so the log lines below show which one is preferred:
    // the argmax form is loaded and the other two fused forms are not.
    spec.decoderJoint = spec.decoderJointArgmax = spec.decoderJointNoEncProj = spec.batchedJoint = true;
    // Differs from the width of 8 that an unbound manager reports, so the 4 below must have been
    // read from the model's input shape.
    spec.batchK = 4;
    spec.script = {{0, 0}, {1, 1}};
    const fs::path dir = folder();
    Manager manager;
    manager.loadModels(dir);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    // A copy taken right after loading, so the last entry is the last line of the load and not one
    // written by process().
    const auto lines = log.messages();
    // Compares whole lines, so a message that merely contains the expected text does not count.
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("Loading Nemotron multilingual CoreML models from " + dir.string() + "..."));
    EXPECT_TRUE(has("Loaded multilingual config: 160ms chunks, vocab=12, 4 prompts, default=3"));
    EXPECT_TRUE(has("Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path"));
    EXPECT_FALSE(has("Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path"));
    EXPECT_FALSE(has("Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path"));
    EXPECT_TRUE(has("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"));
    EXPECT_TRUE(has("Smart-spec: enabled (default-on; assets present; K=4)"));
    EXPECT_TRUE(has("Model warm-up complete"));
    EXPECT_EQ(lines.back(), "Nemotron multilingual models loaded successfully (160ms chunks).");
    // The warm-up left the stream as it was.
    manager.process(tone(kChunk));
    EXPECT_EQ(manager.finish(), "hello world");
}

TEST_F(StreamingLoading, FolderProblemsFailTheLoad) {
    Manager manager;
    fs::create_directories(temp / "empty");
    EXPECT_EQ(errorText([&] { manager.loadModels(temp / "empty"); }),
              "ASR processing failed: metadata.json not found at " + (temp / "empty" / "metadata.json").string() +
                  ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    // A failed load leaves the manager with its built-in configuration, and the same manager is
    // used again for the next attempt.
    EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig());

    const fs::path dir = folder();
    // The metadata stays valid here, so the load gets past it and fails on the encoder.
    fs::remove_all(dir / "encoder.mlmodelc");
    EXPECT_EQ(errorText([&] { manager.loadModels(dir); }),
              "ASR processing failed: Could not find encoder.mlmodelc or encoder.mlpackage in " + dir.string());

    // 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32 bits, a valid-looking id
    // for the wrong token. Both ways of loading must refuse it with the same text.
    spec.metadataOverrides = {{"blank_idx", "4294967297"}};
    EXPECT_EQ(errorText([&] { Manager().loadModels(folder("wide")); }),
              "ASR processing failed: metadata.json: blank_idx 4294967297 does not fit in 32 bits");
    EXPECT_EQ(errorText([&] { Manager::preloadShared(folder("wide")); }),
              "ASR processing failed: metadata.json: blank_idx 4294967297 does not fit in 32 bits");
}

TEST_F(StreamingLoading, APackageIsCompiledOnceAndKeptBesideIt) {
    spec.encoderAsPackage = true;
    const fs::path dir = folder();
    // The temporary manager is gone at the end of the statement, so the second load can only
    // profit from the compiled folder left on disk.
    Manager().loadModels(dir);
    EXPECT_EQ(log.startingWith("Compiling encoder.mlpackage to .mlmodelc (first run only)...").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "encoder.mlmodelc" / "model.pt"));
    Manager().loadModels(dir);
    // The shorter prefix also catches a compile message with other wording; the count stays at the
    // one from the first load.
    EXPECT_EQ(log.startingWith("Compiling encoder.mlpackage").size(), 1u);
}

TEST_F(StreamingLoading, SpeculativeReportFollowsTheSwitchAndTheAssets) {
    const fs::path dir = folder();
    // An empty value means that the variable is not set. The last two rows expect the same text at
    // different levels: asking for the feature without having its network is a warning, while
    // missing it by default is only information.
    struct Case {
        std::optional<std::string> value;
        std::string line;
        AppLogger::SystemLogType type;
    } cases[] = {
        {"FALSE", "Smart-spec: explicitly disabled via BROOKVOICE_ENABLE_SMART_SPECULATIVE=FALSE", AppLogger::SystemLogType::info},
        {"1", "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
         AppLogger::systemLogType(AppLogger::Level::warning)},
        {std::nullopt, "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop",
         AppLogger::SystemLogType::info},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the lines of earlier loads out of the search, which
        // matters because two cases expect the same text.
        hubtest::LogCapture capture;
        platform::Environment::Map map;
        if (c.value) map["BROOKVOICE_ENABLE_SMART_SPECULATIVE"] = *c.value;
        platform::Environment::Scope env(map);
        Manager().loadModels(dir);
        bool found = false;
        // The type is assigned at each match, so if the line were written more than once the last
        // one would decide.
        for (const auto& e : capture.entries())
            if (e.message == c.line) found = e.type == c.type;
        EXPECT_TRUE(found) << c.line;
    }
}

TEST_F(StreamingLoading, SharedPreloadChecksTheDecodePaths) {
    // The error is looked for as a part of the message, because some messages end with the
    // folder's path. A fused packaging is enough without the bare pair, or with only half of it,
    // but a batched joint needs both bare networks even when a fused one is there.
    struct Case {
        const char* name;
        std::function<void(speechtest::StreamingFolderSpec&)> layout;
        std::string error;  // empty: loads
        std::string line;   // a log line it writes
    } cases[] = {
        {"encoder only", [](auto& s) { s.decoder = s.joint = false; }, "No decode path in ", {}},
        {"decoder without joint", [](auto& s) { s.joint = false; }, "No decode path in ", {}},
        {"batched joint without the bare joint", [](auto& s) { s.joint = false, s.decoderJoint = s.batchedJoint = true; },
         "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \xE2\x80\x94 K=4 needs both. "
         "Either add them or remove the smart-spec asset.",
         {}},
        {"fused alone", [](auto& s) { s.decoder = s.joint = false, s.decoderJoint = true; }, {},
         "Lean B1 ship: bare decoder/joint omitted; using fused decode path only."},
        {"fused and one bare network", [](auto& s) { s.joint = false, s.decoderJointArgmax = true; }, {},
         "Loaded shared decoder_joint_argmax.mlmodelc"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that one layout does not carry over into the next case.
        auto s = spec;
        c.layout(s);
        const fs::path dir = speechtest::writeStreamingFolder(temp / std::to_string(index++), s);
        hubtest::LogCapture capture;
        const std::string error = errorText([&] { Manager::preloadShared(dir); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "no error");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(capture.contains(c.line));
        }
    }

    fs::create_directories(temp / "bare");
    // Preloading gives a shorter text for the missing metadata than loadModels(), so the two
    // messages are checked separately.
    EXPECT_EQ(errorText([&] { Manager::preloadShared(temp / "bare"); }),
              "ASR processing failed: metadata.json not found at " + (temp / "bare" / "metadata.json").string() + ".");
    const fs::path noVocabulary = folder("novocab");
    fs::remove(noVocabulary / "tokenizer.json");
    // Only the fact of a failure is checked here, which leaves the wording of the vocabulary error
    // open.
    EXPECT_NE(errorText([&] { Manager::preloadShared(noVocabulary); }), "no error");
    // The folder now lacks both the vocabulary and the encoder. The error names the encoder, so
    // that check comes before the vocabulary is read.
    fs::remove_all(noVocabulary / "encoder.mlmodelc");
    EXPECT_EQ(errorText([&] { Manager::preloadShared(noVocabulary); }),
              "ASR processing failed: Neither encoder.mlmodelc nor encoder.mlpackage found in " + noVocabulary.string());
}

TEST_F(StreamingLoading, BindingTakesTheSetsConfigurationAndBatchWidth) {
    spec.batchedJoint = true;
    spec.batchK = 3;
    // Chosen to differ from the set's configuration, so that the replacement made by
    // loadFromShared() can be seen.
    platform::ml::MLModelConfiguration mine;
    mine.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    const auto set = Manager::preloadShared(folder());
    EXPECT_EQ(set.mlConfiguration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.mlConfiguration.allowLowPrecisionAccumulationOnGPU);
    Manager manager(mine);
    // The width before binding is 8; the 3 afterwards comes from the set.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    manager.loadFromShared(set);
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 3);
    // The networks were already loaded with the set's configuration, so the manager takes that one
    // over and gives up the one passed to its constructor.
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    // This is the folder's default prompt, the same 3 that the load message in the first test of
    // this fixture reports.
    EXPECT_EQ(manager.promptId(), 3);
    EXPECT_TRUE(log.contains("Nemotron multilingual manager initialized from shared models (160ms chunks)."));
}
