// A recording and everything later written beside it are the user's alone:
// folders 0700, files 0600, whatever the umask lets through. What exists
// already keeps its mode.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Capture/TrackFileBuffers.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/LLM/SummaryHistory.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"
#include "scribwell/core/Sessions/SpeakerNameRecord.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Sessions/TranscriptVersions.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Recording/FakeRecorders.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

// The usual desktop umask, which would make a file created 0644 readable by all.
struct CommonUmask {
    // The umask belongs to the whole process, so it also holds for the threads a session starts.
    // The initializer sets 022 and keeps the old value for the destructor to restore.
    mode_t previous = ::umask(022);
    ~CommonUmask() { ::umask(previous); }
};

// Uses lstat, so a symbolic link is judged by its own mode and not its target's. A path that can't
// be looked at gives 0, which matches neither 0700 nor 0600 and so fails the expectations. The
// mask keeps the setuid, setgid and sticky bits: a folder of mode 02700 would not pass as 0700.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every folder at and below `top` is 0700 and every file 0600.
void expectPrivate(const fs::path& top) {
    // The iterator below yields only what lies under the folder, so the folder itself is checked
    // here.
    EXPECT_EQ(modeOf(top), 0700u) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        const mode_t mode = modeOf(entry.path());
        if (entry.is_directory())
            EXPECT_EQ(mode, 0700u) << entry.path() << " is " << std::oct << mode;
        else
            EXPECT_EQ(mode, 0600u) << entry.path() << " is " << std::oct << mode;
    }
}

// Writes a mono 16-bit WAV. A step of 0.0576 radians a sample at 48000 samples a second is about
// 440 Hz; 0.5 seconds make 24000 samples. A failed ASSERT leaves only this helper, and the calling
// test runs on.
void writeTone(const fs::path& path, double seconds) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> samples(static_cast<size_t>(seconds * 48000));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0576f);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

// Member order matters: the umask is set before the temporary folder is made and restored after it
// is gone, and root and home are built from temp. Sessions read `now` through `this`, so none may
// outlive the fixture.
class PrivateFilesTest : public ::testing::Test {
protected:
    CommonUmask umask;
    testsupport::TempDir temp;
    fs::path root = temp / "Recordings";
    Home::Scope home{Home{temp / "home", Home::Environment{}}};
    UserNoticeRoute quiet{[](const UserNotice&) {}};
    RecordingSession::Time now = std::chrono::system_clock::from_time_t(1'750'000'000);

    std::unique_ptr<RecordingSession> session() {
        return std::make_unique<RecordingSession>(root, MeetingContext{}, RecordingTrigger::manual, std::make_unique<recordingtest::FakeMic>(),
                                                  std::make_unique<recordingtest::FakeSystem>(), RecordingSession::writeAtomically,
                                                  [this] { return now; });
    }
};

// Tracks as the recorders make them: batched, with a second of sound.
std::unique_ptr<platform::TrackFile> track(const fs::path& path, uint32_t channels) {
    // Ten buffers of 4800 frames give 48000 frames, one second. The file is returned still open,
    // so the caller can look at what lies beside it before closing.
    AudioFormat format{SampleType::float32, 48000, channels, true};
    auto file = createTrackFile(path, AudioFormats::pcmSettings(48000, channels), format, true);
    auto buffer = PcmBuffer::make(format, 4800);
    for (uint32_t i = 0; i < 4800 * channels; ++i) buffer->floatData()[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    buffer->setFrameLength(4800);
    for (int i = 0; i < 10; ++i) writeBuffer(*file, *buffer);
    return file;
}

TEST_F(PrivateFilesTest, ARecordingAndEverythingWrittenIntoItAreTheUsersAlone) {
    auto recording = session();
    recording->start("all");
    // The folder is made on the session's writer thread, so dir() may be empty until the writes
    // are drained.
    ASSERT_TRUE(recording->drainWrites(std::chrono::seconds(30)));
    const fs::path dir = recording->dir().value();
    // The fake recorders capture nothing, so the test puts the audio into the folder itself.
    auto mic = track(dir / "mic.caf", 1);
    auto system = track(dir / "system.caf", 2);
    // While it records: the manifest, its reserve, the tracks and their sidecars.
    ASSERT_TRUE(fs::exists(platform::TrackFile::pendingPathFor(dir / "mic.caf")));
    expectPrivate(root);
    // Both tracks are closed before the stop, so the compression further down reads finished
    // files.
    mic.reset();
    system.reset();
    ASSERT_TRUE(recording->stop("manual").get());

    appendSessionLog("transcribing", platform::OpenFolder(dir));
    SessionClaim::acquire(dir, SessionClaim::Stage::transcribe);
    ASSERT_TRUE(fs::exists(SessionClaim::claimFile(dir)));
    // Checked while the claim is held, so that the claim's own file is among those looked at.
    expectPrivate(dir);
    SessionClaim::release(dir);
    Transcript transcript{"whisper", "tiny", "2026-01-01T00:00:00Z", {{"S1", 0, 900, "Hello."}}};
    transcript.write(dir);
    transcript.writeMarkdown(dir, std::nullopt);
    ASSERT_TRUE(TranscriptVersions::archiveCurrent(dir));
    SpeakerNameRecord names;
    names.created_at = "2026-01-01T00:00:00Z";
    names.speakers["S1"] = {"Ann", "manual", std::nullopt, std::nullopt, std::nullopt};
    names.write(dir);
    SummaryHistory::replace("First summary.", dir, now);
    // A second summary gives the history an earlier one to keep; its moment is a second later.
    SummaryHistory::replace("Second summary.", dir, now + std::chrono::seconds(1));
    ASSERT_TRUE(fs::is_directory(dir / "summary-history"));
    MeetingNotes::writeNotes("agenda", dir);
    MeetingNotes::addMark(500, dir);
    SessionState::amend(platform::OpenFolder(dir), {{"title", nlohmann::json("Plan")}});
    TrackCompressor::compress(*OurMeeting::judge(dir));
    ASSERT_TRUE(fs::exists(dir / "audio.m4a"));

    // An imported file becomes a session folder of its own.
    fs::create_directories(temp / "files");
    // The source lies outside root, so its ordinary modes under the 022 umask don't count in the
    // last check.
    writeTone(temp / "files" / "call.wav", 0.5);
    MediaImportCoordinator importer(root, std::make_shared<MediaNormalizer>(), [this] { return now; });
    auto imported = importer.importFiles({ImportRequest::manual(temp / "files" / "call.wav")}, [](const auto&) {});
    ASSERT_EQ(imported.imported.size(), 1u);

    expectPrivate(root);
}

TEST_F(PrivateFilesTest, FoldersAndFilesThatExistKeepTheirModes) {
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    const fs::path dir = root / "2025.01.01-1000 Old";
    ::mkdir(dir.c_str(), 0755);
    // The stream is a temporary, closed at the end of this statement, so the text is on the disk
    // before the mode is set.
    std::ofstream(dir / "meta.json") << R"({"started": "2025-01-01T10:00:00Z", "files": {}})";
    ::chmod((dir / "meta.json").c_str(), 0644);

    SessionState::amend(platform::OpenFolder(dir), {{"title", nlohmann::json("Old")}});
    appendSessionLog("looked at", platform::OpenFolder(dir));
    Transcript{"whisper", "tiny", "2025-01-01T00:00:00Z", {}}.write(dir);
    auto recording = session();  // a new one beside it
    recording->start("all");
    ASSERT_TRUE(recording->drainWrites(std::chrono::seconds(30)));

    // Still 0755 although the new session has made its folder inside.
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_EQ(modeOf(dir / "meta.json"), 0644u);
    // Shows that the amendment did reach meta.json, so the unchanged mode above is that of a file
    // really written to.
    EXPECT_EQ(SessionState::value(dir, "title"), nlohmann::json("Old"));
    // What is new in the old folder is private all the same.
    EXPECT_EQ(modeOf(dir / "transcribe.log"), 0600u);
    EXPECT_EQ(modeOf(dir / "transcript.json"), 0600u);
    // This recording was never stopped, so the check covers a folder still in use. It starts at
    // the session's folder because root is meant to stay 0755.
    expectPrivate(recording->dir().value());
}

}  // namespace
