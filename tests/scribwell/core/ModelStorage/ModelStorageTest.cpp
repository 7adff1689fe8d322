/*
 * Checks which models are listed as stored, how removal changes the disk, how sizes read in two
 * languages, and which settings change when a model is deleted. The listing test works on real
 * files in a temporary folder, so its rows follow what it writes there; the size and settings
 * tests call static functions with plain values. Rows are checked by position, so their order is
 * part of what is tested.
 */
#include "scribwell/core/ModelStorage/ModelStorage.h"

#include <gtest/gtest.h>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using Kind = ModelStorage::Model::Kind;
using brookvoice::AsrModelVersion;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    testsupport::TempDir dir;
    // The storage takes its paths from dir, so dir has to be declared first. The callback holds
    // this, so a Fixture must stay where it was built.
    ModelStorage storage{dir / "live",
                         WhisperModelStore(dir / "whisper"),
                         GigaAMModelStore(dir / "gigaam"),
                         [this](AsrModelVersion v) { return dir / (v == AsrModelVersion::v2 ? "p2" : "p3"); }};
};

TEST(ModelStorage, RowsFollowTheConfiguredVersionAndWhatIsOnDisk) {
    Fixture f;
    auto rows = f.storage.all(AsrModelVersion::v3);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "parakeet v3");
    EXPECT_EQ(rows[0].bytes, 0);
    EXPECT_EQ(rows[1].kind, Kind::whisper);
    EXPECT_EQ(rows[2].advertisedBytes, 272151136);
    EXPECT_EQ(rows[3].directory.filename(), "nemotron-multilingual");

    fs::create_directories(f.dir / "p2");  // an empty folder adds no row
    EXPECT_EQ(f.storage.all(AsrModelVersion::v3).size(), 4u);
    // Hidden files and files in subfolders count too: 1000 + 24 = 1024 bytes for the v2 row.
    f.dir.write("p2/enc/weights.bin", std::string(1000, 'x'));
    f.dir.write("p2/.hidden", std::string(24, 'x'));
    f.dir.write("whisper/ggml-large-v3-turbo-q5_0.bin", std::string(10, 'w'));
    rows = f.storage.all(AsrModelVersion::v3);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1].name, "parakeet v2");
    EXPECT_EQ(rows[1].bytes, 1024);
    EXPECT_EQ(rows[2].bytes, 10);

    f.storage.remove(rows[1]);
    EXPECT_FALSE(fs::exists(f.dir / "p2"));
    // rows was read before the removal, so its entry still names the deleted folder.
    f.storage.remove(rows[1]);  // already gone: nothing to do
}

TEST(ModelStorage, SizeTexts) {
    struct Case {
        int64_t bytes;
        const char* english;
        // 1572864 bytes are 1.5 MB and round up to 2; 1072693248 are exactly 1023 MB, still below
        // the step to GB at 1024 MB.
        const char* russian;
    } cases[] = {{0, "0 MB", "0 МБ"},
                 {1572864, "2 MB", "2 МБ"},
                 {1073741824, "1.0 GB", "1,0 ГБ"},
                 {1072693248, "1023 MB", "1023 МБ"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ModelStorage::describe(c.bytes), c.english);
        interface_language::Scope russian(InterfaceLanguage::russian);
        EXPECT_EQ(ModelStorage::describe(c.bytes), c.russian);
    }
}

TEST(ModelStorage, SettingsAfterDeletingAModel) {
    TranscriptionChoiceValue whisperWithCloud{true, true, "openai", "whisper"};
    auto changes = ModelStorage::updatesAfterDeleting(Kind::whisper, whisperWithCloud, false);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[1].first, (std::vector<std::string>{"transcription", "engine"}));
    EXPECT_EQ(changes[1].second, nlohmann::json("openai"));
    EXPECT_EQ(changes[3].second, std::nullopt);  // whisper is the default local engine

    TranscriptionChoiceValue whisperOnly{false, true, "assemblyai", "whisper"};
    changes = ModelStorage::updatesAfterDeleting(Kind::whisper, whisperOnly, false);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].second, nlohmann::json(false));

    TranscriptionChoiceValue parakeet{false, true, "assemblyai", "parakeet"};
    EXPECT_TRUE(ModelStorage::updatesAfterDeleting(Kind::gigaAM, parakeet, true).empty());
    // For the live model the last argument decides: false changes nothing, true gives one change
    // without a value.
    EXPECT_TRUE(ModelStorage::updatesAfterDeleting(Kind::live, parakeet, false).empty());
    changes = ModelStorage::updatesAfterDeleting(Kind::live, parakeet, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].second, std::nullopt);
}

}  // namespace
