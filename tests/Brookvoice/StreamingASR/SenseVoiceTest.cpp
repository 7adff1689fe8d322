// The SenseVoice clip recogniser on tiny scripted models: buckets, greedy
// CTC, tags, vocabulary forms, folders and downloads.
#include <gtest/gtest.h>

#include "Brookvoice/ASR/ASRError.h"
#include "Brookvoice/Hub/ModelHub.h"
#include "Brookvoice/StreamingASR/SenseVoiceManager.h"
#include "platform/env/Environment.h"
#include "tests/Brookvoice/Hub/LogCapture.h"
#include "tests/Brookvoice/support/TinyTransducerModels.h"
#include "tests/support/TempDir.h"

namespace {

using namespace brookvoice;
namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

TEST(SenseVoiceTest, Buckets) {
    struct Case {
        std::int64_t frames, bucket;
    };
    // The smallest bucket that holds the frames is chosen: 129 no longer fits 128 and goes to 256.
    // Above 1800 the largest bucket is returned although it is too small, so the caller has to cut
    // the audio.
    for (const Case c : {Case{0, 128}, Case{128, 128}, Case{129, 256}, Case{1024, 1024}, Case{1025, 1800},
                         Case{1800, 1800}, Case{5000, 1800}})
        EXPECT_EQ(SenseVoiceConfig::pickBucket(c.frames), c.bucket) << c.frames;
}

MLMultiArray logitsFor(const std::vector<std::vector<float>>& rows) {
    // The width comes from the first row, so there must be at least one row and none may be longer
    // than the first.
    MLMultiArray a({1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(rows[0].size())},
                   MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < rows.size(); ++t)
        for (std::size_t v = 0; v < rows[t].size(); ++v)
            a.setValueAt({0, static_cast<std::int64_t>(t), static_cast<std::int64_t>(v)}, rows[t][v]);
    return a;
}

TEST(SenseVoiceTest, GreedyDecodingCollapsesRepeatsAndRemovesTags) {
    const std::string w = "\xE2\x96\x81";
    const CtcVocabulary vocabulary{{1, "<|en|>"}, {2, "<|HAPPY|>"}, {3, w + "a"}, {5, w + "five"}, {7, w + "seven"},
                                   {9, w + "nine"}};
    auto oneHot = [](std::int64_t id) {
        std::vector<float> row(10, 0.0f);
        row[static_cast<std::size_t>(id)] = 1.0f;
        return row;
    };
    std::vector<std::vector<float>> rows;
    // Id 0 is the CTC blank. Neighbouring repeats merge, but the blank between the second and
    // third 5 separates them, so 5 5 0 5 7 7 becomes 5 5 7.
    for (auto id : {5, 5, 0, 5, 7, 7}) rows.push_back(oneHot(id));
    EXPECT_EQ(SenseVoiceManager::decode(logitsFor(rows), 6, vocabulary), "five five seven");
    // The length limits decoding to the first two rows, both id 5, and the remaining rows are
    // treated as padding.
    EXPECT_EQ(SenseVoiceManager::decode(logitsFor(rows), 2, vocabulary), "five");

    std::vector<float> tie(10, 0.0f);
    // Ids 3 and 9 score the same, and the lower id wins, giving "a" and not "nine".
    tie[3] = tie[9] = 2.0f;
    EXPECT_EQ(SenseVoiceManager::decode(logitsFor({oneHot(1), oneHot(2), tie}), 3, vocabulary), "a");

    EXPECT_EQ(SenseVoiceManager::removeTags("<|en|><|HAPPY|> word"), "word");
    EXPECT_EQ(SenseVoiceManager::removeTags("<|open only"), "<|open only");
    // A tag may not contain a bar between its delimiters, so this text is left whole, as is the
    // unclosed one above. Removing real tags also trims the space left in front of the word.
    EXPECT_EQ(SenseVoiceManager::removeTags("<|a|b|>x"), "<|a|b|>x");
}

TEST(SenseVoiceTest, VocabularyForms) {
    testsupport::TempDir dir;
    dir.write("a/vocab.json", R"(["x", "y"])");
    EXPECT_EQ(SenseVoiceModels::loadVocabulary(dir / "a"), (CtcVocabulary{{0, "x"}, {1, "y"}}));
    dir.write("b/vocab.json", R"({"3": "x", "k": "y"})");
    // In the object form the keys are the ids, and the entry under "k" is skipped because its key
    // is not a number.
    EXPECT_EQ(SenseVoiceModels::loadVocabulary(dir / "b"), (CtcVocabulary{{3, "x"}}));
    // A bare number, text that does not parse and an array of non-strings all end in the same
    // message. A missing file is different and surfaces as a filesystem_error.
    for (const char* bad : {"5", "not json", R"([1, 2])"}) {
        dir.write("c/vocab.json", bad);
        try {
            SenseVoiceModels::loadVocabulary(dir / "c");
            FAIL() << bad;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.message(), "Failed to parse vocab.json (expected array or dict)");
        }
    }
    EXPECT_THROW(SenseVoiceModels::loadVocabulary(dir / "missing"), std::filesystem::filesystem_error);
}

TEST(SenseVoiceTest, TranscribesThroughBothModels) {
    testsupport::TempDir dir;
    speechtest::SenseVoiceFolderSpec spec;
    spec.ids = {1, 1, 2, 4, 4, 0, 4, 5, 6};  // tags, "hello", "hello", "world" + "s"
    speechtest::writeSenseVoiceFolder(dir / "m", spec);
    SenseVoiceManager manager(SenseVoiceModels::load(dir / "m", SenseVoiceEncoderPrecision::fp16));
    // Repeats of 1 and 4 merge, the blank keeps the two "hello" apart, and the tags are removed
    // from the text at the end.
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.01f)), "hello hello worlds");

    // Longer than 1800 frames: cut with a warning, bucket 1800.
    hubtest::LogCapture log;
    // At 960 samples to a frame this is 2000 frames. The log capture starts after the first clip,
    // so the warning can only come from this one.
    EXPECT_EQ(manager.transcribe(std::vector<float>(2000 * 960, 0.0f)), "hello hello worlds");
    EXPECT_TRUE(log.contains("Audio exceeds max length; truncating 2000 \xE2\x86\x92 1800 frames"));
}

TEST(SenseVoiceTest, FoldersPackagesAndMissingModels) {
    testsupport::TempDir dir;
    speechtest::SenseVoiceFolderSpec spec;
    spec.encoderName = "SenseVoiceSmall_int8";
    spec.ids = {4};
    speechtest::writeSenseVoiceFolder(dir / "m", spec);
    // The precision selects the encoder file, so a folder that is complete for int8 does not count
    // as present for fp16.
    EXPECT_TRUE(SenseVoiceModels::modelsExist(dir / "m", SenseVoiceEncoderPrecision::int8));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir / "m", SenseVoiceEncoderPrecision::fp16));
    try {
        SenseVoiceModels::load(dir / "m", SenseVoiceEncoderPrecision::fp32);
        FAIL() << "expected an error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.message(), "SenseVoice model not found: SenseVoiceSmall_fp32");
    }
    // A package without a compiled folder: not present, yet loadable.
    fs::rename(dir / "m" / "SenseVoiceSmall_int8.mlmodelc", dir / "m" / "SenseVoiceSmall_int8.mlpackage");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir / "m", SenseVoiceEncoderPrecision::int8));
    // Loading falls back to the .mlpackage when the .mlmodelc folder is absent, while modelsExist
    // looks only for the compiled form.
    SenseVoiceManager manager(SenseVoiceModels::load(dir / "m", SenseVoiceEncoderPrecision::int8));
    EXPECT_EQ(manager.transcribe(std::vector<float>(9600, 0.0f)), "hello");
}

TEST(SenseVoiceTest, DownloadUsesAPresentFolderOrStartsAfreshWithForce) {
    testsupport::TempDir dir;
    // Points the data folder into the temporary directory, so the forced download below deletes
    // only test files.
    platform::Environment::Scope scope(platform::Environment::Map{{"XDG_DATA_HOME", dir.path().string()}});
    const fs::path folder = dir / "Brookvoice" / "Models" / "sensevoice-small";
    EXPECT_EQ(SenseVoiceModels::modelsRootDirectory() / "sensevoice-small", folder);
    speechtest::writeSenseVoiceFolder(folder, {});
    // Offline mode is shared by the whole process, so the old value is kept and put back for the
    // tests that follow.
    const bool wasOffline = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);  // any fetch fails at once
    // Succeeding while offline shows that a complete folder is returned without any fetch.
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16), folder);
    EXPECT_ANY_THROW(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, true));
    ModelHub::setOfflineMode(wasOffline);
    // Force removes the old folder before fetching, so after a failed download the earlier models
    // are gone as well.
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
}

}  // namespace
