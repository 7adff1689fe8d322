/*
 * Runs the replacing, archiving and listing of a session's transcripts against real files in a
 * folder under a test home. The state lives on disk: the transcript and its Markdown, the names,
 * the summary, the record, and a marker file that asks for a new transcript. A commit reads that
 * marker, copies the old set to a folder named by the hash of the old transcript, then writes the
 * new files, or puts the old ones back when a step fails. Tests lay out files, make the call, then
 * compare what is left, often byte for byte.
 */
#include "scribwell/core/Sessions/TranscriptVersions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/crypto/Sha256.h"
#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/scribwell/core/Sessions/SessionTestSupport.h"
#include "tests/support/MeetingRecord.h"

using namespace scribwell;
using nlohmann::json;
using testsupport::readText;
namespace fs = std::filesystem;

namespace {
// The exact bytes matter, not just the content: tests hash this string to find the archive folder
// and compare restored files with it.
const char* oldTranscript =
    R"({"created_at":"2025-01-01T10:00:00.000Z","engine":"parakeet","model":"","segments":[{"end_ms":1000,"speaker":"S1","start_ms":0,"text":"old words"},{"end_ms":2000,"speaker":"S2","start_ms":1000,"text":"reply"}]})";
// One name given by hand and one by the model, so a reset can be seen to keep S1 and drop S2 along
// with the top-level "backend" and "model".
const char* namesWithManualAndModel =
    R"({"backend":"claude-cli","created_at":"2025-01-01T10:05:00Z","model":"m","speakers":{"S1":{"name":"Anna","source":"manual"},"S2":{"confidence":"high","name":"Boris","source":"model"}}})";

// Speakers alternate and segment i starts at i * 5000 ms and lasts one second, so i = 1 is S2 from
// 5000 to 6000 saying "new 1". The count controls the encoded size, which the file-size test
// depends on.
Transcript newTranscript(size_t segments = 2) {
    Transcript t{"assemblyai", "best", "2025-02-02T12:00:00.500Z", {}};
    for (size_t i = 0; i < segments; ++i)
        t.segments.push_back({i % 2 ? "S2" : "S1", int64_t(i) * 5000, int64_t(i) * 5000 + 1000, "new " + std::to_string(i)});
    return t;
}

class TranscriptVersionsTest : public ::testing::Test {
protected:
    // Must stay declared before dir, whose initializer calls home.root(); members are initialized
    // in declaration order.
    sessiontest::TestHome home;
    // The folder name is checked too: an archived record carries it as "transcript_session_name".
    fs::path dir = home.root() / "2025.01.01-1000 Standup";

    void SetUp() override { fs::create_directories(dir); }
    // A record is the program's own, as in every meeting of its.
    void put(const char* name, const std::string& text) {
        // Opening truncates, so a second put replaces the file, and binary mode keeps the bytes as
        // given. Only "meta.json" is passed through a helper, so expected records must be built
        // with the matching helpers.
        std::ofstream(dir / name, std::ios::binary)
            << (std::string(name) == "meta.json" ? testsupport::meetingRecordText(text) : text);
    }
    std::string get(const char* name) { return readText(dir / name); }
    // Lays out every file a requested commit handles, so whatever it forgets to archive, reset or
    // restore shows up in a comparison.
    void fullSession() {
        put("transcript.json", oldTranscript);
        put("transcript.md", "old markdown\n");
        put("speakers.json", namesWithManualAndModel);
        put("summary.md", "old summary\n");
        // Everything but the title is bookkeeping about the old transcript. The whole record is
        // compared after the commit, so a key left behind fails the test.
        put("meta.json",
            R"({"title":"Standup","speakers_status":"failed","summary_status":"deferred","speakers_failed_for":"x","summary_failed_for":"y","speakers_deferrals":2,"summary_deferrals":1,"transcription_failed":"no","transcription_attempts":3,"transcription_deferred":true})");
        // The presence of this file is what makes a commit a requested one; an empty file counts
        // as well.
        put("transcribe.requested", "assemblyai\n");
    }
};
TEST_F(TranscriptVersionsTest, CommitWithoutARequestOnlyWritesTheTranscript) {
    put("speakers.json", namesWithManualAndModel);
    put("meta.json", R"({"title":"x"})");
    TranscriptVersions::commit(newTranscript(), dir);
    EXPECT_EQ(Transcript::read(dir), newTranscript());
    // The existing names are used in the rendering: S1 at 0 ms becomes "[0:00] Anna".
    EXPECT_THAT(get("transcript.md"), ::testing::HasSubstr("**[0:00] Anna:** new 0"));
    EXPECT_FALSE(fs::exists(dir / "transcripts"));
    EXPECT_EQ(get("speakers.json"), namesWithManualAndModel);
    // Compared as text, not as parsed JSON, so even a rewrite with the same values would be
    // noticed if it changed the layout.
    EXPECT_EQ(get("meta.json"), testsupport::meetingRecordText(R"({"title":"x"})"));
}

TEST_F(TranscriptVersionsTest, ARequestedTranscriptArchivesTheOldOneAndResetsTheBookkeeping) {
    fullSession();
    TranscriptVersions::commit(newTranscript(), dir);

    // The folder is named by the hash of the old file's bytes, so one transcript leads to one
    // folder however often it is archived.
    fs::path archive = dir / "transcripts" / platform::Sha256::hex(oldTranscript);
    EXPECT_EQ(readText(archive / "transcript.json"), oldTranscript);
    EXPECT_EQ(readText(archive / "transcript.md"), "old markdown\n");
    EXPECT_EQ(readText(archive / "speakers.json"), namesWithManualAndModel);
    EXPECT_EQ(readText(archive / "summary.md"), "old summary\n");
    // The archive holds the record as it was before the reset, with the old status still in it,
    // plus the session's folder name.
    json archivedMeta = json::parse(readText(archive / "meta.json"));
    EXPECT_EQ(archivedMeta["transcript_session_name"], "2025.01.01-1000 Standup");
    EXPECT_EQ(archivedMeta["speakers_status"], "failed");

    json names = json::parse(get("speakers.json"));
    EXPECT_FALSE(names.contains("backend"));
    EXPECT_FALSE(names.contains("model"));
    // Boris came from the model's reading of the old transcript and goes; Anna was given by hand
    // and stays. The new Markdown therefore shows S1 with a name and S2 without one.
    EXPECT_EQ(names["speakers"], json::parse(R"({"S1":{"name":"Anna","source":"manual"}})"));
    EXPECT_THAT(get("transcript.md"), ::testing::HasSubstr("speakers: S1 \u2192 Anna\n"));
    EXPECT_THAT(get("transcript.md"), ::testing::HasSubstr("] S2:** new 1"));
    // The summary still tells of the old transcript, so it is kept in place and marked stale
    // instead of being deleted.
    EXPECT_EQ(json::parse(get("meta.json")), testsupport::meetingRecord(json::parse(R"({"title":"Standup","summary_stale":true})")));
    EXPECT_FALSE(fs::exists(dir / "transcribe.requested"));
    EXPECT_EQ(get("summary.md"), "old summary\n");

    // The archive is listed, the current transcript after it, no request any more.
    auto versions = TranscriptVersions::read(dir);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].dir, archive);
    EXPECT_EQ(versions[0].engine, "parakeet");
    EXPECT_FALSE(versions[0].isCurrent);
    EXPECT_TRUE(versions[1].isCurrent);
    EXPECT_EQ(versions[1].engine, "assemblyai");
    EXPECT_EQ(versions[1].model, "best");
}

TEST_F(TranscriptVersionsTest, WithoutHandGivenNamesOrSummaryTheFilesAndMarkGo) {
    put("transcript.json", oldTranscript);
    // No name here was given by hand, so nothing remains to be kept and the file itself goes, not
    // just its entries.
    put("speakers.json", R"({"created_at":"c","speakers":{"S1":{"name":"Anna","source":"model"}}})");
    // There is no "summary.md" in this folder, so the mark has nothing to describe and must not
    // survive.
    put("meta.json", R"({"summary_stale":true})");
    put("transcribe.requested", "");
    TranscriptVersions::commit(newTranscript(), dir);
    EXPECT_FALSE(fs::exists(dir / "speakers.json"));
    EXPECT_EQ(json::parse(get("meta.json")), testsupport::meetingRecord(json::object()));  // removed, not set to false

    // A request on a folder that never had a transcript archives nothing.
    fs::path fresh = home.root() / "fresh";
    fs::create_directories(fresh);
    std::ofstream(fresh / "meta.json") << testsupport::meetingRecordText(R"({"summary_stale":true})");
    // Here a summary does exist, but no earlier transcript does, and the mark still goes.
    std::ofstream(fresh / "summary.md") << "s";
    std::ofstream(fresh / "transcribe.requested") << "parakeet";
    TranscriptVersions::commit(newTranscript(), fresh);
    EXPECT_FALSE(fs::exists(fresh / "transcripts"));
    EXPECT_EQ(json::parse(readText(fresh / "meta.json")), testsupport::meetingRecord(json::object()));
    EXPECT_FALSE(fs::exists(fresh / "transcribe.requested"));
}

TEST_F(TranscriptVersionsTest, AFailedCommitPutsEveryFileBackByteForByte) {
    // A request that can't be removed fails the commit after the transcript
    // files and the record were replaced.
    fullSession();
    // Read back after the helper has shaped it, since the text on disk need not be the literal
    // given to put.
    const std::string record = get("meta.json");
    fs::remove(dir / "transcribe.requested");
    // A folder with something in it can't be removed by a plain remove, yet it exists at the
    // marker's path, so the commit still sees a request and fails only at its last step.
    fs::create_directories(dir / "transcribe.requested" / "inner");
    EXPECT_THROW(TranscriptVersions::commit(newTranscript(), dir), platform::FileError);
    EXPECT_EQ(get("transcript.json"), oldTranscript);
    EXPECT_EQ(get("transcript.md"), "old markdown\n");
    EXPECT_EQ(get("speakers.json"), namesWithManualAndModel);
    EXPECT_EQ(get("meta.json"), record);
    EXPECT_TRUE(fs::is_directory(dir / "transcribe.requested" / "inner"));
    fs::path archive = dir / "transcripts" / platform::Sha256::hex(oldTranscript);
    // The archive is made before the files are replaced, and undoing the commit leaves it there.
    EXPECT_TRUE(fs::exists(archive / "transcript.json"));
    // Restored, the archive copy is the current transcript again: not listed twice.
    auto versions = TranscriptVersions::read(dir);
    // The two are the current transcript and the request. The archive folder's hash equals that of
    // the restored transcript, so it is left out.
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions[0].isCurrent);
    EXPECT_TRUE(versions[1].isRequest);

    // A record that can't be read is no meeting of ours: nothing is archived
    // or replaced.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fullSession();
    // Valid JSON, but an array where the record has to be an object.
    put("meta.json", "[\"not an object\"]");
    EXPECT_THROW(TranscriptVersions::commit(newTranscript(), dir), platform::FileError);
    EXPECT_EQ(get("transcript.json"), oldTranscript);
    EXPECT_EQ(get("transcript.md"), "old markdown\n");
    EXPECT_EQ(get("meta.json"), "[\"not an object\"]");
    EXPECT_EQ(get("transcribe.requested"), "assemblyai\n");
    EXPECT_FALSE(fs::exists(dir / "transcripts"));
}

TEST_F(TranscriptVersionsTest, AWriteFailingHalfWayIsUndone) {
    // A file-size limit stands in for a full disk: the new "transcript.md"
    // fits under it, the larger new "transcript.json" does not.
    fullSession();
    Transcript big = newTranscript(200);
    // Both guards keep the failure between the two writes. The 200 spare bytes allow for a
    // rendering with a longer title than "x"; if the formats change size, the test stops here
    // instead of passing without reaching that point.
    ASSERT_LT(big.rendered("x", std::nullopt).size() + 200, 8192u);
    ASSERT_GT(big.encoded().size(), 8192u);
    // The limit holds for a whole process, and a lowered hard limit can't normally be raised
    // again, so the commit runs in a child. Its exit code carries the verdict back: 0 only when a
    // FileError was thrown.
    pid_t child = sessiontest::forkChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 8192 bytes. With SIGXFSZ ignored, a write past the limit
        // returns an error; by default the signal would end the child.
        struct rlimit limit {8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TranscriptVersions::commit(big, dir);
        } catch (const platform::FileError&) {
            return 0;
        }
        return 1;
    });
    ASSERT_EQ(sessiontest::waitChild(child), 0);
    EXPECT_EQ(get("transcript.json"), oldTranscript);
    EXPECT_EQ(get("transcript.md"), "old markdown\n");
    EXPECT_EQ(get("speakers.json"), namesWithManualAndModel);
    EXPECT_EQ(json::parse(get("meta.json"))["transcription_attempts"], 3);
    EXPECT_TRUE(fs::exists(dir / "transcribe.requested"));
    // A write that failed must also take its temporary file with it.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_THAT(entry.path().filename().string(), ::testing::Not(::testing::EndsWith(".tmp")));
}

TEST_F(TranscriptVersionsTest, NothingThatCannotBeReadIsOverwritten) {
    // A transcript this version can't decode is archived before a plain commit replaces it.
    put("meta.json", "{}");
    // No request exists at this point, so it is the undecodable content alone that causes the
    // archiving. The folder name needs only the bytes, not a decoded transcript.
    put("transcript.json", R"({"format": 2})");
    TranscriptVersions::commit(newTranscript(), dir);
    EXPECT_EQ(readText(dir / "transcripts" / platform::Sha256::hex(R"({"format": 2})") / "transcript.json"), R"({"format": 2})");
    EXPECT_EQ(Transcript::read(dir), newTranscript());

    // A file of the commit that exists but can't be read stops it before anything changes.
    fs::remove_all(dir / "transcripts");
    fullSession();
    fs::remove(dir / "transcript.md");
    // A folder in the file's place exists but has no text to read, which holds for every user,
    // unlike missing permissions.
    fs::create_directories(dir / "transcript.md");
    EXPECT_THROW(TranscriptVersions::commit(newTranscript(), dir), platform::FileError);
    EXPECT_EQ(get("transcript.json"), oldTranscript);
    EXPECT_EQ(get("speakers.json"), namesWithManualAndModel);
    EXPECT_TRUE(fs::exists(dir / "transcribe.requested"));
    // Not even the archive is begun: the files are read before the first change on disk.
    EXPECT_FALSE(fs::exists(dir / "transcripts"));
}

TEST_F(TranscriptVersionsTest, UndecodableNamesAreOnlyDroppedWhenTheArchiveKeepsThem) {
    fullSession();
    // The transcript was archived before, when it had no names file.
    put("speakers.json", "");
    fs::remove(dir / "speakers.json");
    // This makes the archive folder without a names file. The commit below finds it under the same
    // hash and adds nothing to it, so the session's own names file is then the only copy.
    auto earlier = TranscriptVersions::archiveCurrent(dir);
    ASSERT_TRUE(earlier);
    put("speakers.json", "names in a newer format");
    TranscriptVersions::commit(newTranscript(), dir);
    EXPECT_EQ(get("speakers.json"), "names in a newer format");
    EXPECT_FALSE(fs::exists(*earlier / "speakers.json"));

    // Archived with this very file, it may go.
    fs::remove_all(dir / "transcripts");
    fullSession();
    put("speakers.json", "names in a newer format");
    TranscriptVersions::commit(newTranscript(), dir);
    // The archive made by this commit includes the names file, so dropping it from the session
    // loses nothing.
    EXPECT_FALSE(fs::exists(dir / "speakers.json"));
    EXPECT_EQ(readText(dir / "transcripts" / platform::Sha256::hex(oldTranscript) / "speakers.json"), "names in a newer format");
}

TEST_F(TranscriptVersionsTest, ArchivingTheSameTranscriptTwiceKeepsTheFirstCopy) {
    put("meta.json", "{}");
    put("transcript.json", oldTranscript);
    put("summary.md", "first");
    auto first = TranscriptVersions::archiveCurrent(dir);
    ASSERT_TRUE(first);
    put("summary.md", "second");
    // The same path comes back and the first summary stays, so a later archiving can't alter what
    // an earlier one kept.
    EXPECT_EQ(TranscriptVersions::archiveCurrent(dir), first);
    EXPECT_EQ(readText(*first / "summary.md"), "first");
    EXPECT_FALSE(fs::exists(*first / "transcript.md"));  // there was none to copy
    // No staging folder stays behind.
    int entries = 0;
    // Names that begin with a dot are counted; the comparison adds 1 or 0.
    for (const auto& entry : fs::directory_iterator(dir / "transcripts")) entries += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0);

    fs::path empty = home.root() / "empty";
    fs::create_directories(empty);
    // Without a transcript there is nothing to hash, and the "transcripts" folder isn't created
    // either.
    EXPECT_EQ(TranscriptVersions::archiveCurrent(empty), std::nullopt);
    EXPECT_FALSE(fs::exists(empty / "transcripts"));
}

TEST_F(TranscriptVersionsTest, ReadOrdersArchivesAndSkipsWhatIsNotAVersion) {
    // The engine is set to the folder's name, so the list of engines read back shows the order of
    // the folders.
    auto archived = [&](const std::string& name, const std::string& createdAt) {
        fs::create_directories(dir / "transcripts" / name);
        std::ofstream(dir / "transcripts" / name / "transcript.json")
            << json{{"created_at", createdAt}, {"engine", name}, {"model", ""}, {"segments", json::array()}}.dump();
    };
    archived("bbb", "2025-01-02T00:00:00Z");
    archived("aaa", "2025-01-02T00:00:00.000Z");  // the same moment: path order decides
    archived("ccc", "yesterday");                  // unparsable: first
    archived("ddd", "2025-01-01T00:00:00.123Z");
    archived(".staging", "2020-01-01T00:00:00Z");  // hidden
    fs::create_directories(dir / "transcripts" / "eee");  // nothing to decode
    put("transcript.json", oldTranscript);
    // Its date of 2019 would put it ahead of "ddd" if it were listed, so a missed match with the
    // current transcript shows in the order.
    archived(platform::Sha256::hex(oldTranscript), "2019-01-01T00:00:00Z");  // the current one's own copy
    put("transcribe.requested", "");

    std::vector<std::string> engines;
    for (const auto& v : TranscriptVersions::read(dir)) engines.push_back(v.engine);
    // Archives go by date, then the current transcript, then the request. "parakeet" dates from
    // January 1 yet follows "aaa" and "bbb" of January 2, because the current one isn't sorted
    // among the archives.
    EXPECT_EQ(engines, (std::vector<std::string>{"ccc", "ddd", "aaa", "bbb", "parakeet", ""}));
    auto request = TranscriptVersions::read(dir).back();
    EXPECT_TRUE(request.isRequest);
    EXPECT_EQ(request.state, SessionInventory::Step::pending());
    // An empty request names no engine, so nothing stands before the separator, and the state
    // takes the place of a date.
    EXPECT_EQ(request.title(), " \u00B7 pending");
}

TEST_F(TranscriptVersionsTest, RequestStateFollowsTheRecordThenTheSetting) {
    struct Case {
        const char* meta;
        const char* config;
        SessionInventory::Step step;
    };
    // A failure outranks a deferral, and both outrank the setting's default. Values of the wrong
    // type, "yes" for a boolean or 1 for a text, count as absent, and an unreadable record reads
    // as pending.
    const Case cases[] = {
        {R"({"transcription_failed":"no audio","transcription_deferred":true})", "{}", SessionInventory::Step::failed("no audio")},
        {R"({"transcription_deferred":true})", "{}", SessionInventory::Step::deferred()},
        {R"({"transcription_deferred":"yes","transcription_failed":1})", "{}", SessionInventory::Step::pending()},
        {"{}", R"({"transcription":{"enabled":false}})", SessionInventory::Step::off()},
        {"not json", "{}", SessionInventory::Step::pending()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meta);
        put("meta.json", c.meta);
        // Written anew in each round, so the case that turns transcription off doesn't affect the
        // one after it.
        home.configure(c.config);
        EXPECT_EQ(TranscriptVersions::requestState(dir), c.step);
    }
}

TEST_F(TranscriptVersionsTest, TitlesNameTheEngineAndTheDate) {
    TranscriptVersions::Version v;
    v.createdAt = *parseIsoDate("2025-03-04T09:15:00Z");
    const std::pair<const char*, const char*> engines[] = {
        {"local", "Parakeet \u00B7 "}, {"gigaam", "GigaAM \u00B7 "}, {"auto", "Automatic \u00B7 "}, {"Whisper", "Whisper \u00B7 "}};
    for (auto [engine, prefix] : engines) {
        v.engine = engine;
        EXPECT_THAT(v.title(), ::testing::StartsWith(prefix));
    }
    // Only the year is checked, which leaves the date's format and time zone open.
    EXPECT_THAT(v.title(), ::testing::HasSubstr("2025"));
    // The same object is asked again under another language: the title is put together at each
    // call, not stored.
    interface_language::Scope russian(InterfaceLanguage::russian);
    v.engine = "auto";
    EXPECT_THAT(v.title(), ::testing::StartsWith("Автоматически \u00B7 "));
    v.isRequest = true;
    // createdAt is still set, but for a request the state is shown instead.
    v.state = SessionInventory::Step::deferred();
    EXPECT_EQ(v.title(), "Автоматически \u00B7 отложено");
}

}  // namespace
