/*
 * Tests the model loader that is configured by a language description type: finding the model
 * folder, loading the bundle and reading the vocabulary. A small bundle is written where the
 * loader looks by default, and then its vocabulary file is replaced again and again to try each
 * accepted and refused shape. The steps share that folder, so their order matters, and the removal
 * comes last.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Brookvoice/ASR/AsrManager.h"
#include "Brookvoice/ASR/ParakeetLanguageModels.h"
#include "TinyAsrBundle.h"
#include "platform/env/Environment.h"
#include "tests/support/TempDir.h"

using namespace brookvoice;
namespace fs = std::filesystem;

namespace {

// The loader reads these as static members of its template argument. An unset optional means the
// language has no such file.
struct TestLanguage {
    static constexpr std::int64_t blankId = 3072;
    static constexpr Repo::Case repo = Repo::parakeetJa;
    static constexpr std::string_view displayName = "Test language";
    static constexpr std::string_view logCategory = "TestLanguageModels";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
    static constexpr std::string_view vocabularyFile = "vocab.json";
    static inline const std::optional<std::string> jointFile = "Jointerv2.mlmodelc";
    static constexpr bool hasBothEncoders = true;
    static inline const std::optional<std::string> fp32EncoderFile = std::nullopt;
};
using Bundle = ParakeetLanguageModels<TestLanguage>;

TEST(ParakeetLanguageModelsTest, LoadsDownloadsOnceAndReadsBothVocabularyShapes) {
    testsupport::TempDir dir;
    // Must be in place before the default cache directory is asked for, so that it falls inside
    // the temporary folder and not in the user's own data.
    platform::Environment::Scope scope(platform::Environment::Map{{"XDG_DATA_HOME", dir.path().string()},
                                                                  {"HOME", dir.path().string()}});
    asrtest::BundleSpec spec;
    spec.version = AsrModelVersion::tdtJa;
    spec.script = {{10, 5, 1}};
    spec.vocabulary = {{5, "\xE2\x96\x81konnichiwa"}};
    const fs::path folder = asrtest::writeBundle(Bundle::defaultCacheDirectory().parent_path(), spec);
    EXPECT_EQ(folder, Bundle::defaultCacheDirectory());
    EXPECT_TRUE(Bundle::modelsExist(folder));

    // Present already: returned without any hub call.
    EXPECT_EQ(Bundle::download(std::nullopt, true, false, false), folder);
    // No fp32 encoder named: the int8 one is used even when fp32 is asked for.
    const auto bundle = Bundle::downloadAndLoad(std::nullopt, false);
    EXPECT_EQ(bundle.blankId, 3072);
    ASSERT_TRUE(bundle.joint);
    EXPECT_EQ(bundle.vocabulary.size(), 1u);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader reads it.
    std::ofstream(folder / "vocab.json") << R"(["a", "b", "c"])";
    EXPECT_EQ(Bundle::loadVocabulary(folder).size(), 3u);
    // Keys must parse as integers: "x" is dropped without an error, while "-1" is kept.
    std::ofstream(folder / "vocab.json") << R"({"5": "a", "x": "b", "-1": "c"})";
    EXPECT_EQ(Bundle::loadVocabulary(folder), (Vocabulary{{5, "a"}, {-1, "c"}}));
    // An array of numbers, a number as value and text that is not JSON all end in the same
    // message.
    for (const char* bad : {"[1, 2]", R"({"1": 2})", "nope"}) {
        std::ofstream(folder / "vocab.json") << bad;
        try {
            Bundle::loadVocabulary(folder);
            ADD_FAILURE() << bad;
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.message(), "Failed to parse vocab.json - expected array or dictionary format");
        }
    }
    // A missing file is reported as a different kind of error from an unreadable one.
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(Bundle::modelsExist(folder));
    try {
        Bundle::loadVocabulary(folder);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
    }
}

}  // namespace
