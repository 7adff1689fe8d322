/*
 * Checks how a meeting's recorded tracks become one stereo archive, and how they are deleted when
 * audio isn't kept. Each test lays out a folder with tracks and a meta.json, runs the wrappers
 * below, then reads back the folder, the record and transcribe.log. The order that matters is
 * archive first, record next, originals last: a failure before the record changes must leave
 * tracks and record as they were. Later runs may find a folder stopped partway, so several tests
 * call the compressor repeatedly on the same folder.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/JsonText.h"
#include "platform/media/AudioFile.h"
#include "platform/media/MediaError.h"
#include "scribwell/core/Audio/AudioTrackReader.h"
#include "scribwell/core/Audio/TrackCompressor.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "tests/scribwell/core/Audio/AudioFixtures.h"
#include "tests/support/FailingSync.h"
#include "tests/support/OddFiles.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace testfixtures;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// A meeting's record as the program writes one: with its start.
json withStart(json meta) {
    // A start already in the record is kept. The tests also pass their expected record through
    // here, since the one on disk has gained this key.
    if (meta.is_object() && !meta.contains("started")) meta["started"] = "2026-01-01T09:00:00Z";
    return meta;
}
void writeMeta(const testsupport::TempDir& dir, const json& meta) { dir.write("meta.json", withStart(meta).dump(2)); }
json readMeta(const testsupport::TempDir& dir) { return json::parse(testsupport::readText(dir / "meta.json")); }
std::string sessionLog(const testsupport::TempDir& dir) { return testsupport::readText(dir / "transcribe.log"); }
// The acts, on the meeting judged at `dir`; a folder that is none is left as it is.
TrackCompressor::Result compress(const fs::path& dir, const TrackCompressor::Encoder& encode = {}) {
    const auto meeting = OurMeeting::judge(dir);
    // A folder not judged to be a meeting yields failed without the compressor being called, so
    // that result alone doesn't tell which of the two refused. Tests look at the log to tell them
    // apart.
    return meeting ? TrackCompressor::compress(*meeting, encode) : TrackCompressor::Result::failed;
}
void discard(const fs::path& dir) {
    if (const auto meeting = OurMeeting::judge(dir)) TrackCompressor::discard(*meeting);
}
void removeLeftovers(const fs::path& dir, const json& meta, const std::function<void(const std::string&)>& log) {
    if (const auto meeting = OurMeeting::judge(dir)) TrackCompressor::removeLeftovers(*meeting, meta, log);
}
}  // namespace

TEST(TrackCompressor, ArchivesBothTracksWithOffsetsAndRewritesTheRecord) {
    testsupport::TempDir dir;
    // The microphone covers 0 to 2 s. The system track lasts 1 s but starts 1200 ms in, so it ends
    // at 2.2 s and sets the archive's length: 2.2 * 48000 = 105600 frames.
    writeTrack(dir / "mic.caf", tone(440, 48000, 96000, 0.4f), 48000);
    writeTrack(dir / "system.caf", tone(300, 44100, 44100, 0.4f), 44100);
    dir.write("mixed.m4a", "derived");
    writeMeta(dir, {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}},
                    {"start_offset_ms", {{"mic", 0}, {"system", 1200}}},
                    {"title", "Weekly"}});
    compress(dir.path());

    auto archive = decode(dir / "audio.m4a");
    // The 44100 Hz system track has to be resampled to share a file with the 48000 Hz microphone.
    EXPECT_EQ(archive.rate, 48000);
    EXPECT_EQ(archive.channels, 2);
    EXPECT_NEAR(double(archive.decodedFrames()), 2.2 * 48000, 64);
    // The windows stay clear of the edges: silence is measured up to 1.15 s, before the start at
    // 1.2 s, and sound from 1.3 s to 2.1 s, inside the track's 1.2 s to 2.2 s.
    auto right = archive.channel(1);
    EXPECT_LT(rms(right, 0, int64_t(1.15 * 48000)), 0.01);  // 1.2 s of zeros before the system track
    EXPECT_GT(rms(right, int64_t(1.3 * 48000), int64_t(2.1 * 48000)), 0.2);
    EXPECT_GT(rms(archive.channel(0), 4800, 90000), 0.2);

    auto meta = readMeta(dir);
    EXPECT_EQ(meta["files"], json({{"mic", "audio.m4a"}, {"system", "audio.m4a"}}));
    EXPECT_EQ(meta["archived_from"], json({{"mic", "mic.caf"}, {"system", "system.caf"}}));
    EXPECT_EQ(meta["audio_channels"], json({{"mic", 0}, {"system", 1}}));
    // The delay is now part of the samples, so the live offsets must be zero. Leaving 1200 here
    // would have a reader shift the system track a second time. The measured values survive under
    // recorded_start_offset_ms.
    EXPECT_EQ(meta["start_offset_ms"], json({{"mic", 0}, {"system", 0}}));
    EXPECT_EQ(meta["recorded_start_offset_ms"], json({{"mic", 0}, {"system", 1200}}));
    EXPECT_EQ(meta["compressed"], true);
    EXPECT_EQ(meta["title"], "Weekly");
    // mixed.m4a goes too although the record doesn't list it among the tracks.
    for (const char* gone : {"mic.caf", "system.caf", "mixed.m4a", "audio.tmp.m4a"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_NE(sessionLog(dir).find("archived mic left + system right → audio.m4a ("), std::string::npos);

    // A second run finds the archive and no leftovers: nothing happens.
    const std::string before = sessionLog(dir);
    compress(dir.path());
    EXPECT_EQ(sessionLog(dir), before);
}

TEST(TrackCompressor, MicrophoneOnlyGivesASilentRightChannelAtTheTrackRate) {
    testsupport::TempDir dir;
    writeTrack(dir / "mic.caf", tone(440, 24000, 24000, 0.4f), 24000);
    writeMeta(dir, {{"files", {{"mic", "mic.caf"}}}});
    compress(dir.path());
    auto archive = decode(dir / "audio.m4a");
    EXPECT_EQ(archive.rate, 24000);
    EXPECT_EQ(archive.channels, 2);
    EXPECT_LT(rms(archive.channel(1), 0, 24000), 1e-3);
    auto meta = readMeta(dir);
    // Both keys name the archive even though no system track was recorded, because the file has
    // two channels either way.
    EXPECT_EQ(meta["files"], json({{"mic", "audio.m4a"}, {"system", "audio.m4a"}}));
    // The record held no offsets to begin with, so there are none to preserve.
    EXPECT_FALSE(meta.contains("recorded_start_offset_ms"));
    EXPECT_EQ(TrackCompressor::bitRate(24000), 64000);
    EXPECT_EQ(TrackCompressor::bitRate(48000), 128000);
}

TEST(TrackCompressor, FailuresAreLoggedAndKeepTheOriginals) {
    // No line: a record without its tracks is no meeting of ours, left alone.
    struct Case { json meta; std::string line; };
    // The second record has a number where a file name belongs, and is reported as unreadable. The
    // third is well formed, but its tracks hold no audio.
    std::vector<Case> cases = {
        {json::object(), ""},
        {{{"files", {{"mic", 3}}}}, "compression skipped — can't read meta.json"},
        {{{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}},
         "compression failed, keeping the originals: no readable audio tracks"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        // Both files exist with zero frames, so the third case fails on their content and not on a
        // missing file.
        writeTrack(dir / "mic.caf", {}, 48000);
        writeTrack(dir / "system.caf", {}, 48000);
        writeMeta(dir, c.meta);
        EXPECT_EQ(compress(dir.path()), TrackCompressor::Result::failed);
        if (c.line.empty())
            EXPECT_FALSE(fs::exists(dir / "transcribe.log"));
        else
            EXPECT_NE(sessionLog(dir).find(c.line), std::string::npos) << sessionLog(dir);
        EXPECT_TRUE(fs::exists(dir / "mic.caf"));
        EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
        EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
        EXPECT_EQ(readMeta(dir), withStart(c.meta));
    }
}

// Trying the same tracks again changes nothing when they are the fault; any
// other failure (a helper killed, the disk, the program ending) may pass.
TEST(TrackCompressor, OnlyAFailureOfTheTracksThemselvesIsForGood) {
    using Result = TrackCompressor::Result;
    struct Case {
        std::function<void()> fail;
        std::string text;
        Result result;
    };
    // The first three errors blame the tracks and give failed. The others, including a plain
    // runtime_error, give failedForNow, so an unknown kind of error leaves room for another try.
    // In tooShort the expected count comes first: (100, 10) reads "encoded 10 of 100 frames".
    const std::vector<Case> cases = {
        {[] { throw TrackCompressor::CompressionError::tooShort(100, 10); }, "encoded 10 of 100 frames", Result::failed},
        {[] { throw AudioTrackReader::ReadError::failed("mic.caf", "bad frame"); },
         "reading mic.caf failed partway: bad frame", Result::failed},
        {[] { throw TrackCompressor::BrokenInput("can't read mic.caf"); }, "can't read mic.caf", Result::failed},
        {[] { throw std::runtime_error("the archiver stopped (status 9)"); }, "the archiver stopped (status 9)",
         Result::failedForNow},
        {[] { throw platform::MediaError("Input/output error"); }, "Input/output error", Result::failedForNow},
        {[] { throw platform::CancelledError(); }, "cancelled", Result::failedForNow},
    };
    const json record = {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::TempDir dir;
        writeTrack(dir / "mic.caf", tone(440, 16000, 16000, 0.4f), 16000);
        writeTrack(dir / "system.caf", tone(300, 16000, 16000, 0.4f), 16000);
        writeMeta(dir, record);
        const auto result = compress(
            dir.path(), [&](const auto&, const auto&, const fs::path& to) -> std::string {
                // A partial file is written at the path the encoder was given before the error is
                // thrown. Without it, the check below that audio.tmp.m4a is gone would pass with
                // no cleanup at all.
                dir.write(to.filename().string(), "half an archive");
                c.fail();
                return {};
            });
        EXPECT_EQ(result, c.result);
        EXPECT_NE(sessionLog(dir).find("compression failed, keeping the originals: " + c.text), std::string::npos)
            << sessionLog(dir);
        EXPECT_TRUE(fs::exists(dir / "mic.caf") && fs::exists(dir / "system.caf"));
        EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
        EXPECT_EQ(readMeta(dir), withStart(record));
    }
}

TEST(TrackCompressor, FinishesAnInterruptedRunOnlyWithAReadableArchive) {
    testsupport::TempDir dir;
    writeTrack(dir / "source.caf", tone(440, 16000, 16000), 16000);
    writeMeta(dir, {{"files", {{"mic", "source.caf"}}}});
    compress(dir.path());
    ASSERT_TRUE(fs::exists(dir / "audio.m4a"));
    // As if the process died after the record was rewritten.
    writeTrack(dir / "source.caf", tone(440, 16000, 16000), 16000);
    // An unfinished mix is swept up in the same pass as the leftover track.
    dir.write("mixed.tmp.m4a", "x");
    compress(dir.path());
    EXPECT_FALSE(fs::exists(dir / "source.caf"));
    EXPECT_FALSE(fs::exists(dir / "mixed.tmp.m4a"));
    EXPECT_NE(sessionLog(dir).find("finished an interrupted compression — 0.0 MB of originals removed"), std::string::npos);

    dir.write("source.caf", "again");
    // With the archive unreadable, source.caf may be the last good copy, so it must survive even
    // though the record already says the audio was compressed.
    dir.write("audio.m4a", "broken archive");
    compress(dir.path());
    EXPECT_TRUE(fs::exists(dir / "source.caf"));
    EXPECT_NE(sessionLog(dir).find("audio.m4a can't be read — keeping source.caf"), std::string::npos);
}

// A power cut must never leave the record pointing at an archive whose data
// never reached the disk, with the tracks already gone.
TEST(TrackCompressor, TheArchiveIsOnTheDiskBeforeTheRecordNamesItAndTheTracksGo) {
    using testsupport::FailingSync;
    if (!FailingSync::available()) GTEST_SKIP() << FailingSync::reason();
    const json tracks = {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}};
    auto session = [&](const testsupport::TempDir& dir) {
        writeTrack(dir / "mic.caf", tone(440, 16000, 16000, 0.4f), 16000);
        writeTrack(dir / "system.caf", tone(300, 16000, 16000, 0.4f), 16000);
        writeMeta(dir, tracks);
        // The flush hooks compare paths with ==, so the folder is given in its resolved form. A
        // temporary directory reached through a symbolic link would otherwise not match.
        return fs::canonical(dir.path());
    };

    // Every flush goes through: the archive's data and then its name were
    // flushed while the tracks and the old record still stood.
    {
        testsupport::TempDir dir;
        const fs::path folder = session(dir);
        std::vector<std::string> seen;
        FailingSync::run([&] { compress(dir.path()); },
                         [&](const fs::path& p) {
                             // Evaluated at the moment of each flush: the track is still there and
                             // the record on disk is still the old one.
                             const bool untouched = fs::exists(dir / "mic.caf") && readMeta(dir) == withStart(tracks);
                             if (p.filename() == "audio.tmp.m4a") seen.push_back(untouched ? "archive data" : "archive data, late");
                             // A folder flush counts only once audio.m4a exists in it and while
                             // the old state stands. Folder flushes after the record is rewritten
                             // are therefore not listed.
                             if (p == folder && fs::exists(dir / "audio.m4a") && untouched) seen.push_back("archive name");
                             // False lets the flush go through; true makes it fail, as the cases
                             // below use it.
                             return false;
                         });
        // Exact equality also fixes the order and the count. A data flush made after the record
        // changed would appear as "archive data, late" and fail here.
        EXPECT_EQ(seen, (std::vector<std::string>{"archive data", "archive name"}));
        EXPECT_FALSE(fs::exists(dir / "mic.caf"));
    }

    // A flush that fails, of the archive or of the folder that names it:
    // the tracks and their record stay, and no archive is left.
    for (const char* failing : {"archive", "folder"}) {
        SCOPED_TRACE(failing);
        testsupport::TempDir dir;
        const fs::path folder = session(dir);
        // The archive case fails on the temporary file, before it has its final name. The folder
        // case fails where the new name is made durable, so an audio.m4a already in place has to
        // be taken away again.
        FailingSync::run([&] { compress(dir.path()); },
                         [&](const fs::path& p) { return std::string(failing) == "archive" ? p.filename() == "audio.tmp.m4a" : p == folder; });
        EXPECT_TRUE(fs::exists(dir / "mic.caf") && fs::exists(dir / "system.caf"));
        EXPECT_EQ(readMeta(dir), withStart(tracks));
        EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
        EXPECT_FALSE(fs::exists(dir / "audio.tmp.m4a"));
        EXPECT_NE(sessionLog(dir).find("couldn't put audio.m4a in place, keeping the originals: couldn't flush"), std::string::npos)
            << sessionLog(dir);
    }

    // An interrupted run is finished only once the archive is on the disk.
    testsupport::TempDir dir;
    session(dir);
    compress(dir.path());
    // Putting mic.caf back recreates a run that stopped between rewriting the record and deleting
    // the tracks.
    writeTrack(dir / "mic.caf", tone(440, 16000, 16000), 16000);
    // The archive already has its final name on this run, so the hook matches audio.m4a and not
    // the temporary name.
    FailingSync::run([&] { compress(dir.path()); }, [&](const fs::path& p) { return p.filename() == "audio.m4a"; });
    EXPECT_TRUE(fs::exists(dir / "mic.caf"));
    EXPECT_NE(sessionLog(dir).find(") — keeping mic.caf"), std::string::npos) << sessionLog(dir);
    // The failed flush isn't final: the next run, with flushing working, removes the track.
    compress(dir.path());
    EXPECT_FALSE(fs::exists(dir / "mic.caf"));
}

TEST(TrackCompressor, ImportedArchiveIsOnlyMarked) {
    testsupport::TempDir dir;
    // The name has an upper-case extension and the content isn't audio, so the file must be
    // recognised by its name without regard to case, and without decoding it.
    dir.write("Call.M4A", "imported");
    writeMeta(dir, {{"files", {{"source", "Call.M4A"}}}});
    compress(dir.path());
    auto meta = readMeta(dir);
    EXPECT_EQ(meta["compressed"], true);
    // The record still names the imported file, and no audio.m4a takes its place.
    EXPECT_EQ(meta["files"], json({{"source", "Call.M4A"}}));
    EXPECT_NE(sessionLog(dir).find("imported audio already archived → Call.M4A"), std::string::npos);
}

TEST(TrackCompressor, DiscardDeletesEveryAudioFileOfTheSession) {
    testsupport::TempDir dir;
    // The record names just mic.caf and system.caf. The other audio files must go as well, or
    // sound from the meeting would outlive the discard, while notes.md has to stay.
    for (const char* name : {"mic.caf", "mic.m4a", "system.caf", "audio.m4a", "mixed.m4a", "notes.md"}) dir.write(name, "1234");
    writeMeta(dir, {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}});
    discard(dir.path());
    for (const char* gone : {"mic.caf", "mic.m4a", "system.caf", "audio.m4a", "mixed.m4a"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    EXPECT_TRUE(fs::exists(dir / "notes.md"));
    EXPECT_EQ(readMeta(dir)["audio_discarded"], true);
    // Five files of 4 bytes make 20 bytes, which shows as 0.0 MB.
    EXPECT_NE(sessionLog(dir).find("audio discarded — 0.0 MB freed (keep_audio is off)"), std::string::npos);

    // A folder of the user's own (no record of the program's, or one of
    // other keys) loses nothing, and gets no log.
    for (const char* record : {"", R"({"project": "survey", "files": {"mic": "mic.caf"}})"}) {
        testsupport::TempDir bare;
        // Both names are among those deleted in the folder above, so it is the judging of the
        // folder, not the file names, that spares them here.
        bare.write("audio.m4a", "x");
        bare.write("mic.caf", "x");
        if (*record) bare.write("meta.json", record);
        discard(bare.path());
        EXPECT_TRUE(fs::exists(bare / "audio.m4a")) << record;
        EXPECT_TRUE(fs::exists(bare / "mic.caf")) << record;
        EXPECT_FALSE(fs::exists(bare / "transcribe.log")) << record;
    }
}

// Frames waiting beside a track (the disk was full) belong to it: until they
// are in, the track is neither archived nor deleted. A sidecar whose track is
// gone holds nothing back.
TEST(TrackCompressor, ATrackWithFramesWaitingBesideItIsNeitherArchivedNorDeleted) {
    testsupport::TempDir dir;
    writeTrack(dir / "mic.caf", tone(440, 48000, 48000, 0.4f), 48000);
    writeTrack(dir / "system.caf", tone(300, 48000, 48000, 0.4f), 48000);
    // The sidecar's name is the track's full name with .pending added, extension included.
    dir.write("mic.caf.pending", "held");
    dir.write("gone.caf.pending", "held");
    const json record = {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}};
    writeMeta(dir, record);
    compress(dir.path());
    // Both calls run on the same folder, and each must back off on its own and log its own reason.
    discard(dir.path());
    for (const char* kept : {"mic.caf", "system.caf", "mic.caf.pending"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    // An unchanged record means neither compressed nor audio_discarded was set, so a later run
    // will still take up the work.
    EXPECT_EQ(readMeta(dir), withStart(record));
    EXPECT_NE(sessionLog(dir).find("archive deferred — frames wait beside mic.caf until there is room for them"), std::string::npos);
    EXPECT_NE(sessionLog(dir).find("audio kept for now — frames wait beside mic.caf"), std::string::npos);

    // gone.caf.pending is still in the folder when the next run succeeds, which shows that a
    // sidecar without its track blocks nothing.
    fs::remove(dir / "mic.caf.pending");
    compress(dir.path());
    EXPECT_TRUE(fs::exists(dir / "audio.m4a"));
    EXPECT_FALSE(fs::exists(dir / "mic.caf"));
}

TEST(TrackCompressor, NamesFromTheRecordNeverReachOutsideTheSessionFolder) {
    testsupport::TempDir root;
    root.write("victim.caf", "precious");
    root.write("victim.m4a", "precious");
    fs::create_directories(root / "session");
    // The names cover a climb to the parent, an absolute path and a bare "..". Seen from session,
    // ../victim.caf is a real file, so following the name would do visible damage.
    root.write("session/meta.json",
               json({{"started", "2026-01-01T09:00:00Z"}, {"files", {{"mic", "../victim.caf"}, {"system", "/etc/hostname"}}},
                     {"archived_from", {{"mic", ".."}, {"system", "../victim.m4a"}}}})
                   .dump());
    // Discarding, removing leftovers and compressing each act on names from the record, so all
    // three are run against the same hostile names.
    discard(root / "session");
    root.write("session/audio.m4a", "x");
    removeLeftovers(root / "session", json::parse(testsupport::readText(root / "session/meta.json")),
                                     [](const std::string&) {});
    compress(root / "session");
    EXPECT_EQ(testsupport::readText(root / "victim.caf"), "precious");
    EXPECT_EQ(testsupport::readText(root / "victim.m4a"), "precious");
    EXPECT_NE(testsupport::readText(root / "session/transcribe.log").find("left alone: its meta.json names a track outside its folder (\"../victim.caf\")"),
              std::string::npos);
    // "." and ".." contain no separator yet name folders, so looking for slashes alone would not
    // be enough.
    for (const char* name : {"mic.caf", "..", ".", "", "a/b"})
        EXPECT_EQ(TrackCompressor::isPlainFileName(name), std::string(name) == "mic.caf") << name;
}

// The log is the one file every step appends to: a pipe in its place never
// holds the archive up, and a link out never takes its lines elsewhere.
TEST(TrackCompressor, AnOddLogHoldsTheArchiveUpNeverAndTakesNoLineOutside) {
    using namespace std::chrono_literals;
    // Opening a pipe for writing normally blocks until something reads it, which is why the run
    // below has a time limit. linkToFifo reaches the same trap through a link.
    for (auto kind : {testsupport::OddFile::Kind::fifo, testsupport::OddFile::Kind::linkOut,
                      testsupport::OddFile::Kind::linkToFifo}) {
        testsupport::TempDir dir;
        testsupport::TempDir outside;
        writeTrack(dir / "mic.caf", tone(440, 16000, 16000, 0.4f), 16000);
        writeMeta(dir, {{"files", {{"mic", "mic.caf"}}}});
        testsupport::placeOddFile({kind, ""}, dir.path(), "transcribe.log", outside.path());
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(testsupport::finishesWithin(10s, [&] { compress(dir.path()); },
                                                {dir.path(), outside.path()}));
        ::testing::internal::GetCapturedStderr();
        // The archive is finished and the track removed even when the log can't take its lines:
        // logging is not a condition for the work.
        EXPECT_TRUE(fs::exists(dir / "audio.m4a")) << int(kind);
        EXPECT_FALSE(fs::exists(dir / "mic.caf")) << int(kind);
        if (kind == testsupport::OddFile::Kind::linkOut) {
            // The link's target must keep exactly its first text, with nothing appended.
            EXPECT_EQ(testsupport::readText(outside / "outside-transcribe.log"), "text from outside the folder");
        }
    }
}

// A recording cut off in its first moments holds a few milliseconds of
// audio: its archive declares every frame of it, to the frame, and is made
// like any other.
TEST(TrackCompressor, AFewMillisecondsOfAudioAreArchivedWhole) {
    // At 48000 Hz these run from about 1 ms (50 frames) to about 98 ms (4700 frames).
    for (const int frames : {50, 1023, 2048, 4700}) {
        SCOPED_TRACE(frames);
        testsupport::TempDir dir;
        writeTrack(dir / "mic.caf", tone(440, 48000, frames, 0.4f), 48000);
        writeTrack(dir / "system.caf", tone(300, 48000, frames, 0.4f), 48000);
        writeMeta(dir, {{"files", {{"mic", "mic.caf"}, {"system", "system.caf"}}}, {"start_offset_ms", {{"mic", 0}, {"system", 0}}}});
        compress(dir.path());
        EXPECT_NE(sessionLog(dir).find("archived mic left + system right → audio.m4a"), std::string::npos) << sessionLog(dir);
        ASSERT_TRUE(fs::exists(dir / "audio.m4a"));
        // The length the file declares must match exactly, where the longer archive above is
        // allowed 64 frames of difference in its decoded count.
        EXPECT_EQ(platform::AudioFile::open(dir / "audio.m4a")->frames(), frames);
        EXPECT_FALSE(fs::exists(dir / "mic.caf"));
    }
}
