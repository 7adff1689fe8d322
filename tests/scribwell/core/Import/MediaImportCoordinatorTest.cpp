/*
 * Runs the media import coordinator on a temporary library, with sounds made on the spot, and
 * checks three things after a run: the result lists, the session folders on the disk and each
 * session's meta.json. Most tests take a fresh Library, whose fixed clock makes folder names
 * predictable, and pass a batch of requests to importFiles. Where a test must act in the middle of
 * an import, it wraps the real normalizer in a small subclass that counts, cancels or swaps
 * folders and then builds its own coordinator on the same root. Other tests hook the flush to disk
 * or fill the root before the coordinator is constructed. Imports with the same bytes count as
 * duplicates, so tests that need several sessions give each sound its own length or pitch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <set>

#include "ImportFixtures.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/JsonText.h"
#include "scribwell/core/Import/MediaImportCoordinator.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/TextTools.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/FailingSync.h"
#include "tests/support/OddFiles.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using scribwell::ImportRequest;
using scribwell::MediaImportCoordinator;
using Time = MediaImportCoordinator::Time;

namespace {

// The clock handed to the coordinators. With it fixed, manual imports share one stamp, so two of
// the same title clash on purpose and expected names can be worked out beforehand.
const Time importMoment = scribwell::parseIsoDate("2026-03-14T09:30:00Z").value();

// Member order matters: root and files are built from dir, and the coordinator from root. On
// destruction the order is reversed, so the coordinator goes before the temporary folder under it.
// The constructor body creates only files, and it runs after the coordinator has been constructed.
struct Library {
    testsupport::TempDir dir;
    fs::path root = dir / "Recordings";
    fs::path files = dir / "files";
    MediaImportCoordinator coordinator{root, std::make_shared<scribwell::MediaNormalizer>(), [] { return importMoment; }};
    Library() { fs::create_directories(files); }

    // Names every entry directly under root, including staging folders and stray files. A check on
    // the size or the content of this set therefore also proves that an import left nothing
    // behind. It throws if root does not exist.
    std::set<std::string> sessions() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(root)) names.insert(e.path().filename().string());
        return names;
    }
};

// value() throws when there is no record to give, so a session without a readable meta.json fails
// the test instead of comparing as empty JSON.
nlohmann::json meta(const fs::path& session) { return platform::readJsonFile(session / "meta.json").value(); }

// Builds the stamp that starts a folder's name, in local time and to the minute: 09:30 UTC reads
// 2026.03.14-0930 on a machine set to UTC and differently elsewhere. Expected names must go
// through this function, while the times in meta.json stay in UTC. The text takes 15 characters,
// well within the buffer.
std::string stampOf(Time time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y.%m.%d-%H%M", &local);
    return text;
}

}  // namespace

TEST(MediaImportCoordinator, AManualImportBecomesASessionWithItsRecord) {
    Library lib;
    const fs::path source = importtest::tone(lib.files / "Weekly sync.wav", 0.2);
    std::vector<MediaImportCoordinator::Update> updates;
    auto result = lib.coordinator.importFiles({ImportRequest::manual(source)}, [&](const auto& u) { updates.push_back(u); });

    ASSERT_EQ(result.imported.size(), 1u);
    EXPECT_TRUE(result.duplicates.empty() && result.failures.empty() && !result.cancelled);
    const fs::path session = result.imported[0].session;
    EXPECT_EQ(result.imported[0].source, source);
    // The title comes from the file's name without its extension, and the folder is named by the
    // stamp, a blank and that title.
    EXPECT_EQ(session, lib.root / (stampOf(importMoment) + " Weekly sync"));
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(session)) files.insert(e.path().filename().string());
    // Exactly these two entries: the original WAV is not copied in, and no working file stays in
    // the session.
    EXPECT_EQ(files, (std::set<std::string>{"meta.json", "source.m4a"}));

    // Compared as a whole, so a key too many fails as well as one too few. A manual import has no
    // app, calendar or origin. The 0.2 seconds of sound count as 1 in duration_seconds, while
    // started and ended still show the same second.
    const nlohmann::json expected = {
        {"title", "Weekly sync"},
        {"started", "2026-03-14T09:30:00Z"},
        {"ended", "2026-03-14T09:30:00Z"},
        {"duration_seconds", 1},
        {"trigger", "import"},
        {"stop_reason", "import"},
        {"files", {{"source", "source.m4a"}}},
        {"start_offset_ms", {{"source", 0}}},
        {"compressed", true},
        {"import",
         {{"original_filename", "Weekly sync.wav"},
          {"source_bytes", fs::file_size(source)},
          {"sha256", platform::Sha256::hexOfFile(source)}}},
    };
    EXPECT_EQ(meta(session), expected);

    // Must stop the test when it fails, since the lines below index the first two updates and the
    // last.
    ASSERT_GE(updates.size(), 3u);
    // The first update comes before any audio work, so it has a stage but no fraction yet. Both
    // counters are 1 in a batch of one file.
    EXPECT_EQ(updates[0], (MediaImportCoordinator::Update{source, 1, 1, MediaImportCoordinator::Update::Stage::checking,
                                                          std::nullopt, "manual"}));
    EXPECT_EQ(updates[1].stage, MediaImportCoordinator::Update::Stage::normalizing);
    // The last report must reach exactly 1.0, or a progress bar fed by it would end short of full.
    EXPECT_EQ(updates.back().fraction, 1.0);
}

// A file the user picks may be a link to one kept elsewhere: it is read
// where the link leads, under the name the user picked.
TEST(MediaImportCoordinator, APickedLinkIsReadWhereItLeads) {
    Library lib;
    testsupport::TempDir elsewhere;
    // The target has another name than the link, so the checks below can tell which of the two the
    // title and original_filename were taken from.
    const fs::path real = importtest::tone(elsewhere / "take-3.wav", 0.2);
    const fs::path link = lib.files / "Board call.wav";
    fs::create_symlink(real, link);
    auto result = lib.coordinator.importFiles({ImportRequest::manual(link)}, {});
    ASSERT_EQ(result.imported.size(), 1u) << (result.failures.empty() ? "" : result.failures[0].message);
    const auto record = meta(result.imported[0].session);
    EXPECT_EQ(record["title"], "Board call");
    EXPECT_EQ(record["import"]["original_filename"], "Board call.wav");
    // The digest is that of the target's bytes, so the same recording picked directly later would
    // have the same digest.
    EXPECT_EQ(record["import"]["sha256"], platform::Sha256::hexOfFile(real));
}

TEST(MediaImportCoordinator, APhoneRequestKeepsItsStartAndOrigin) {
    Library lib;
    ImportRequest request;
    // 61.5 seconds are chosen to show the rounding: duration_seconds becomes 62, and ended is
    // 11:30:00 plus 62 seconds, which is 11:31:02.
    request.source = importtest::tone(lib.files / "rec.wav", 61.5, 8000);
    request.started = scribwell::parseIsoDate("2024-03-15T11:30:00Z");
    request.startedSource = "filename";
    request.title = "Planning";
    request.attendees = {"Ann", "Boris"};
    request.app = "zoom";
    request.origin = "phone";
    request.originId = "phone-17";
    auto result = lib.coordinator.importFiles({request}, {});
    ASSERT_EQ(result.imported.size(), 1u);
    auto record = meta(result.imported[0].session);
    EXPECT_EQ(record["started"], "2024-03-15T11:30:00Z");
    EXPECT_EQ(record["ended"], "2024-03-15T11:31:02Z");
    EXPECT_EQ(record["duration_seconds"], 62);
    EXPECT_EQ(record["app"], "zoom");
    EXPECT_EQ(record["calendar"], (nlohmann::json{{"attendees", {"Ann", "Boris"}}}));
    EXPECT_EQ(record["import"]["origin"], "phone");
    EXPECT_EQ(record["import"]["origin_id"], "phone-17");
    EXPECT_EQ(record["import"]["started_source"], "filename");
    // The stamp follows the request's own start in 2024, not the coordinator's clock, which stands
    // in 2026.
    EXPECT_EQ(result.imported[0].session.filename().string(),
              stampOf(*request.started) + " Planning");
}

// Duplicates are found through the records of earlier sessions. Here the one such record is
// replaced in turn by each odd file, and the same sound must then import anew instead of being
// matched, and without hanging.
TEST(MediaImportCoordinator, AMeetingWhoseRecordIsOddIsNoEarlierImport) {
    Library lib;
    testsupport::TempDir outside;
    const fs::path file = importtest::tone(lib.files / "talk.wav", 1);
    auto one = lib.coordinator.importFiles({ImportRequest::manual(file)}, {});
    ASSERT_EQ(one.imported.size(), 1u);
    const fs::path session = one.imported[0].session;
    // Links lead to the very record, kept outside the meeting.
    const std::string record = testsupport::readText(session / "meta.json");
    for (const auto& odd : testsupport::oddFiles()) {
        // The true record is handed over as the text for links to lead to. An import that followed
        // such a link would find a matching digest and size and report a duplicate, which the
        // check below would catch. The size passed is 64 MiB.
        testsupport::placeOddFile(odd, session, "meta.json", outside.path(), uintmax_t(64) << 20, record);
        MediaImportCoordinator::Result again;
        // The time limit turns a read that never returns, such as one on a pipe nobody writes to,
        // into a failure with the odd file's label.
        ASSERT_TRUE(testsupport::finishesWithin(
            std::chrono::seconds(20), [&] { again = lib.coordinator.importFiles({ImportRequest::manual(file)}, {}); },
            {session, outside.path()}))
            << odd.label;
        EXPECT_TRUE(again.duplicates.empty()) << odd.label;
        ASSERT_EQ(again.imported.size(), 1u) << odd.label;
        // The new session has a sound record of the same bytes. Left in place, it would make the
        // next round report a duplicate whatever the odd file does.
        fs::remove_all(again.imported[0].session);
    }
}

TEST(MediaImportCoordinator, TheSameBytesImportOnlyOnce) {
    Library lib;
    const fs::path first = importtest::tone(lib.files / "talk.wav", 1);
    // Same content under another name: only the bytes may decide, not the name or the path.
    fs::copy_file(first, lib.files / "copy of talk.wav");
    auto one = lib.coordinator.importFiles({ImportRequest::manual(first)}, {});
    ASSERT_EQ(one.imported.size(), 1u);
    auto two = lib.coordinator.importFiles(
        {ImportRequest::manual(first), ImportRequest::manual(lib.files / "copy of talk.wav")}, {});
    EXPECT_TRUE(two.imported.empty());
    ASSERT_EQ(two.duplicates.size(), 2u);
    // A duplicate names the file that was offered and the session that already holds it, so the
    // caller can lead the user there.
    EXPECT_EQ(two.duplicates[1], (MediaImportCoordinator::Duplicate{lib.files / "copy of talk.wav", one.imported[0].session}));
    EXPECT_EQ(lib.sessions().size(), 1u);

    // A recording with the same digest but another size does not match.
    const fs::path other = lib.root / "other";
    fs::create_directories(other);
    // The record must be read before its session is removed below. The session has to go because
    // its unchanged record would still match the file.
    auto record = meta(one.imported[0].session);
    record["import"]["source_bytes"] = 0;
    fs::remove_all(one.imported[0].session);
    // The stream is a temporary, closed at the end of this statement, so the record is fully
    // written before the next import looks for it.
    std::ofstream(other / "meta.json") << record.dump();
    auto three = lib.coordinator.importFiles({ImportRequest::manual(first)}, {});
    EXPECT_EQ(three.imported.size(), 1u);
}

// The imported audio is on the disk before its meeting appears (and before
// an inbox lets the original go); a meeting reported imported is on the disk
// by name too.
TEST(MediaImportCoordinator, TheAudioIsOnTheDiskBeforeTheMeetingAppears) {
    using testsupport::FailingSync;
    // The test depends on hooking the flush calls. Where that can't be done it is skipped with the
    // reason, not passed.
    if (!FailingSync::available()) GTEST_SKIP() << FailingSync::reason();
    Library lib;
    const fs::path source = importtest::tone(lib.files / "talk.wav", 1);
    fs::create_directories(lib.root);
    // The hook compares whole paths with this one, so links in the temporary folder's path are
    // resolved first. canonical() needs an existing path, hence the create_directories above.
    const fs::path root = fs::canonical(lib.root);
    // Meetings, not the staging folder an import builds in.
    auto meetingShown = [&] {
        for (const auto& name : lib.sessions())
            if (name[0] != '.') return true;
        return false;
    };
    MediaImportCoordinator::Result result;
    std::vector<std::string> order;
    // The callback sees each path as it is flushed and notes what the library showed at that
    // moment. Returning false lets the flush go on; returning true, as in the second run below,
    // makes it fail.
    FailingSync::run([&] { result = lib.coordinator.importFiles({ImportRequest::manual(source)}, {}); },
                     [&](const fs::path& p) {
                         if (p.filename() == "source.m4a") order.push_back(meetingShown() ? "audio, late" : "audio");
                         // A flush of root counts only once a meeting is visible in it, because
                         // only then does it put the meeting's name on the disk. Earlier flushes
                         // of root are ignored.
                         if (p == root && meetingShown()) order.push_back("meeting");
                         return false;
                     });
    ASSERT_EQ(result.imported.size(), 1u);
    // One flush of each kind, audio first. A "late" entry would mean that a crash in between could
    // leave a visible meeting without its sound.
    EXPECT_EQ(order, (std::vector<std::string>{"audio", "meeting"}));

    // The audio can't be flushed: the import fails and leaves nothing.
    const fs::path other = importtest::tone(lib.files / "other.wav", 2);
    FailingSync::run([&] { result = lib.coordinator.importFiles({ImportRequest::manual(other)}, {}); },
                     [](const fs::path& p) { return p.filename() == "source.m4a"; });
    EXPECT_TRUE(result.imported.empty());
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_NE(result.failures[0].message.find("couldn't flush"), std::string::npos) << result.failures[0].message;
    // The name of the first import alone: since hidden entries are listed too, this also shows
    // that the failed import removed its staging folder.
    EXPECT_EQ(lib.sessions(), (std::set<std::string>{stampOf(importMoment) + " talk"}));
}

TEST(MediaImportCoordinator, BadFilesFailClearlyAndTheRestStillImport) {
    Library lib;
    // A video made from a test picture with no sound at all: a readable media file that still
    // can't become a session.
    importtest::ffmpeg("-f lavfi -i testsrc=d=1:s=64x48:r=5 -c:v mpeg4 " + importtest::quoted(lib.files / "screen.mp4"));
    // The two good files stand first and last, so the second one shows that four failures in a row
    // did not end the run. gone.m4a is never created.
    std::vector<ImportRequest> batch = {
        ImportRequest::manual(importtest::tone(lib.files / "good one.wav", 1)),
        ImportRequest::manual(lib.files / "screen.mp4"),
        ImportRequest::manual(lib.files / "gone.m4a"),
        ImportRequest::manual(lib.dir.write("files/empty.mp3", "")),
        ImportRequest::manual(lib.dir.write("files/junk.m4a", std::string(5000, 'j'))),
        ImportRequest::manual(importtest::tone(lib.files / "good two.wav", 2, 16000, 2)),
    };
    auto result = lib.coordinator.importFiles(batch, {});
    ASSERT_EQ(result.imported.size(), 2u);
    EXPECT_EQ(result.imported[0].source, batch[0].source);
    EXPECT_EQ(result.imported[1].source, batch[5].source);
    ASSERT_EQ(result.failures.size(), 4u);
    EXPECT_EQ(result.failures[0].message, "screen.mp4 has no audio track");
    // rfind with position 0 tests for a prefix. Only the part with the file's name is fixed here;
    // the reason after the colon is left open.
    EXPECT_EQ(result.failures[1].message.rfind("can't read gone.m4a: ", 0), 0u);
    EXPECT_EQ(result.failures[2].message.rfind("can't read empty.mp3: ", 0), 0u);
    EXPECT_EQ(result.failures[3].message.rfind("can't read junk.m4a: ", 0), 0u);
    EXPECT_FALSE(result.cancelled);
    // Only the two sessions: no staging folder, nothing half made.
    EXPECT_EQ(lib.sessions(), (std::set<std::string>{stampOf(importMoment) + " good one", stampOf(importMoment) + " good two"}));
}

// Files made at their full size and never filled in: a second of sound and
// then a hole of 100 GB, and a file that is nothing but a hole. Sparse, so
// they cost the disk nothing, but reading them (to look into them, for the
// digest) would take minutes. A file that holds its data imports as ever,
// and one that holds it at the end too.
TEST(MediaImportCoordinator, AFileMostlyOfHolesIsRefusedUnread) {
    Library lib;
    // The messages below are compared word for word, so the language is pinned for the rest of the
    // test.
    scribwell::interface_language::Scope english(scribwell::InterfaceLanguage::english);
    const fs::path holed = importtest::tone(lib.files / "memo.wav", 1);
    // resize_file keeps the second of sound at the start and adds a hole after it. The cast
    // matters: 100 << 30 would overflow a 32-bit int.
    fs::resize_file(holed, uintmax_t(100) << 30);
    const fs::path hole = lib.dir.write("files/empty.m4a", "");
    fs::resize_file(hole, uintmax_t(1) << 30);
    const fs::path whole = importtest::tone(lib.files / "whole.wav", 1);

    auto result = lib.coordinator.importFiles(
        {ImportRequest::manual(holed), ImportRequest::manual(hole), ImportRequest::manual(whole)}, {});
    ASSERT_EQ(result.failures.size(), 2u);
    // The real share is far below one percent, but it is shown as 1% because there is some data.
    // 0% is what the file with no data at all gets.
    EXPECT_EQ(result.failures[0].message,
              "memo.wav holds data in only 1% of its size: it is still being copied or downloaded, or it is no recording");
    EXPECT_EQ(result.failures[1].message,
              "empty.m4a holds data in only 0% of its size: it is still being copied or downloaded, or it is no recording");
    ASSERT_EQ(result.imported.size(), 1u);
    EXPECT_EQ(result.imported[0].source, whole);
    EXPECT_EQ(lib.sessions(), (std::set<std::string>{stampOf(importMoment) + " whole"}));
}

// Damage is not a failure: a cut file still becomes a session, and its result carries two lengths,
// the one the file declares and the one that could be read.
TEST(MediaImportCoordinator, ACutOffFileImportsWhatCouldBeReadAndIsNamedAsDamaged) {
    Library lib;
    const std::vector<ImportRequest> batch = {
        ImportRequest::manual(importtest::mpeg4(lib.files / "whole.m4a", 8)),
        ImportRequest::manual(importtest::mpeg4(lib.files / "cut.m4a", 8.5, false, 0.3)),
        ImportRequest::manual(importtest::mpeg4(lib.files / "cut call.mp4", 9, true, 0.4)),
    };
    auto result = lib.coordinator.importFiles(batch, {});
    ASSERT_EQ(result.imported.size(), 3u);
    EXPECT_TRUE(result.failures.empty());

    EXPECT_FALSE(result.imported[0].damage);
    EXPECT_EQ(meta(result.imported[0].session)["duration_seconds"], 8);
    // Lined up with the batch by index. Slot 0 belongs to the whole file, which the loop skips, so
    // its value is not used.
    const double declared[] = {0, 8.5, 9};
    for (size_t i : {1u, 2u}) {
        SCOPED_TRACE(batch[i].source.filename().string());
        const auto& item = result.imported[i];
        ASSERT_TRUE(item.damage);
        EXPECT_NEAR(item.damage->declaredSeconds, declared[i], 0.05);
        // The session holds what was read, and its record says how long that is.
        const double held = importtest::decodedSeconds(item.session / "source.m4a");
        EXPECT_GT(held, 0.5);
        // The gap of two seconds makes sure that the cut was real: the 8.5 second file must hold
        // less than 6.5, and the 9 second one less than 7.
        EXPECT_LT(held, declared[i] - 2);
        EXPECT_NEAR(item.damage->readSeconds, held, 0.1);
        // The record rounds up the length that was read, not the declared one: 2.3 readable
        // seconds would be written as 3.
        EXPECT_EQ(meta(item.session)["duration_seconds"], static_cast<int>(std::ceil(item.damage->readSeconds)));
    }
}

TEST(MediaImportCoordinator, AFolderADeviceOrAPipeIsRefusedBeforeAnythingOpensIt) {
    Library lib;
    // Passes everything on to the real normalizer and notes which files reach probe, the first
    // place where it touches a file. A refused file must not appear in that list.
    struct Counting : scribwell::MediaNormalizing {
        scribwell::MediaNormalizer real;
        std::vector<fs::path> probed;
        Probe probe(const fs::path& file) override {
            probed.push_back(file);
            return real.probe(file);
        }
        Normalized normalize(const fs::path& source, const fs::path& output, const Progress& progress,
                             std::stop_token stop) override {
            return real.normalize(source, output, progress, stop);
        }
    };
    auto normalizer = std::make_shared<Counting>();
    MediaImportCoordinator coordinator(lib.root, normalizer, [] { return importMoment; });
    fs::create_directories(lib.files / "Recordings May");
    // Opening a pipe for reading waits until someone opens it for writing, and here nobody does.
    // If the import opened it, the test would hang.
    ASSERT_EQ(::mkfifo((lib.files / "pipe.m4a").c_str(), 0600), 0);
    // The kind of file must be judged where the link leads, while the message keeps the name of
    // the link.
    fs::create_symlink(lib.files / "pipe.m4a", lib.files / "link to pipe.m4a");
    const fs::path good = importtest::tone(lib.files / "good.wav", 1);
    std::vector<ImportRequest> batch;
    for (const fs::path& source : {lib.files / "Recordings May", fs::path("/dev/null"), lib.files / "pipe.m4a",
                                   lib.files / "link to pipe.m4a", good})
        batch.push_back(ImportRequest::manual(source));

    auto result = coordinator.importFiles(batch, {});
    ASSERT_EQ(result.imported.size(), 1u);
    EXPECT_EQ(result.imported[0].source, good);
    std::vector<std::string> messages;
    for (const auto& failure : result.failures) messages.push_back(failure.message);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Recordings May is a folder: choose the audio or video files inside it",
                            "null is a device, not an audio or video file",
                            "pipe.m4a is a named pipe, not an audio or video file",
                            "link to pipe.m4a is a named pipe, not an audio or video file",
                        }));
    // Four sources were refused without the normalizer seeing them; the good file was probed
    // exactly once.
    EXPECT_EQ(normalizer->probed, std::vector<fs::path>{good});

    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    // The same coordinator now answers in Russian, so the language is looked up when the message
    // is made and not kept from construction.
    auto again = coordinator.importFiles({batch[2]}, {});
    ASSERT_EQ(again.failures.size(), 1u);
    EXPECT_EQ(again.failures[0].message, "pipe.m4a — именованный канал, а не аудио- или видеофайл");
}

TEST(MediaImportCoordinator, FolderNamesStayFreeCleanAndShortEnough) {
    Library lib;
    const std::string stamp = stampOf(importMoment);
    // The last argument to tone depends on the length of the file's name: "a.wav" gives 250 and
    // "bb.wav" 260. Each call below therefore needs a name of a new length, or its sound would be
    // a duplicate. EXPECT is used because ASSERT can't be used in a lambda that returns a value;
    // after a failure the path comes back empty.
    auto import = [&](const std::string& title, const std::string& file) {
        ImportRequest request = ImportRequest::manual(importtest::tone(lib.files / file, 0.5, 8000, 1, 200 + file.size() * 10));
        request.title = title;
        auto result = lib.coordinator.importFiles({request}, {});
        EXPECT_EQ(result.imported.size(), 1u);
        return result.imported.empty() ? fs::path() : result.imported[0].session;
    };
    EXPECT_EQ(import("Weekly sync", "a.wav").filename(), stamp + " Weekly sync");
    EXPECT_EQ(import("Weekly sync", "bb.wav").filename(), stamp + " Weekly sync-2");
    // A folder that took the next name meanwhile is never replaced.
    fs::create_directories(lib.root / (stamp + " Weekly sync-3"));
    // The number goes up until a name is free: the plain name and -2 are taken by imports, -3 by
    // the empty folder above, so -4 is next.
    EXPECT_EQ(import("Weekly sync", "ccc.wav").filename(), stamp + " Weekly sync-4");
    // Nothing is left of this title once separators and blanks are gone, so the fallback name is
    // used.
    EXPECT_EQ(import(" /:\t\n ", "dddd.wav").filename(), stamp + " Import");
    // Slash, colon and line breaks turn into blanks, runs of blanks shrink to one, and the ends
    // are trimmed.
    EXPECT_EQ(import("  a/b:c \r\n d  ", "eeeee.wav").filename(), stamp + " a b c d");

    const std::string longTitle(100, 'x');
    auto longOne = import(longTitle, "ffffff.wav");
    // Only the folder's name is cut, to 80 characters. The record keeps all 100, so the full title
    // is not lost.
    EXPECT_EQ(longOne.filename(), stamp + " " + std::string(80, 'x'));
    EXPECT_EQ(meta(longOne)["title"], longTitle);

    // Eighty flags of four bytes each would pass the file system's limit.
    std::string flags;
    for (int i = 0; i < 100; ++i) flags += "\U0001F1F7\U0001F1FA";
    auto wide = import(flags, "ggggggg.wav");
    const std::string name = wide.filename().string();
    // The limit is in bytes. A flag is two code points of four bytes each, and the stamp with its
    // blank takes 16 bytes, so 239 remain and at most 29 flags (232 bytes) fit, well under the 80
    // characters allowed otherwise.
    EXPECT_LE(name.size(), 255u);
    const std::string part = name.substr(stamp.size() + 1);
    // A remainder would mean that the cut fell inside a flag and left half of the pair. The next
    // check confirms that a whole flag counts as one character.
    EXPECT_EQ(part.size() % 8, 0u) << "a flag was cut apart";
    EXPECT_EQ(scribwell::text::characterCount(part), part.size() / 8);
    EXPECT_EQ(meta(wide)["title"], flags);
}

// A file's name (a phone's, anyone's) names a folder as plain text: bytes
// that are no UTF-8 become U+FFFD, and control characters and escape
// sequences are left out.
TEST(MediaImportCoordinator, ANameFromOutsideBecomesPlainText) {
    Library lib;
    const std::string stamp = stampOf(importMoment);
    const std::string replacement = "\uFFFD";
    struct Case {
        std::string file;                  // the file's name, the title when no title is given
        std::optional<std::string> title;
        std::string part;                  // what follows the stamp in the folder's name
    };
    // In the overlong case each of the two bad bytes becomes its own U+FFFD, and the real slash
    // after them becomes the blank. In the last case the text from ESC to the bell goes, and so
    // does U+009B (bytes C2 9B) with its "2J", which leaves "Plan B". That literal is split
    // because a B right after \x07 would be read as part of the hex escape.
    const Case cases[] = {
        {"R\xE9union.wav", std::nullopt, "R" + replacement + "union"},  // a name in a one-byte code page
        {"a.wav", "Plan \xD0", "Plan " + replacement},                 // a character cut off at the end
        {"b.wav", "\xC0\xAF/etc", replacement + replacement + " etc"},  // an overlong "/" is no separator
        {"\xFF\xFE.wav", std::nullopt, replacement + replacement},
        {"evil\nname \x1B[31mred.wav", std::nullopt, "evil name red"},
        {"c.wav", "Plan\r\x1B]0;x\x07" "B\xC2\x9B" "2J", "Plan B"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case another sound (240, 280 and so on), so none is taken for a
        // duplicate of the one before.
        ImportRequest request = ImportRequest::manual(importtest::tone(lib.files / c.file, 0.5, 8000, 1, 200 + 40 * ++n));
        // When the case has no title, this clears it, and the name must come from the file itself.
        request.title = c.title;
        auto result = lib.coordinator.importFiles({request}, {});
        ASSERT_EQ(result.imported.size(), 1u) << c.part;
        const std::string name = result.imported[0].session.filename().string();
        EXPECT_EQ(name, stamp + " " + c.part);
        // Bad bytes must be replaced in the record too, not just in the folder's name, since JSON
        // text has to be valid UTF-8.
        EXPECT_TRUE(scribwell::text::isValidUtf8(meta(result.imported[0].session)["title"].get<std::string>()));
    }

    // One title in every copy: the record keeps it whole on one line (a tab
    // is a blank, a word's non-joiner and what shows nothing stay, a hidden
    // tag text goes); the folder's name is that title as a name.
    ImportRequest request = ImportRequest::manual(importtest::tone(lib.files / "h.wav", 0.5, 8000, 1, 950));
    // U+200C stays in both copies. U+2060 stays in the record but is left out of the folder's
    // name. The two tag characters at the end go from both.
    request.title = "Weekly\tsync \u0628\u0647\u200C\u0631\u0648\u0632\u2060\U000E0063\U000E0061";
    auto result = lib.coordinator.importFiles({request}, {});
    ASSERT_EQ(result.imported.size(), 1u);
    EXPECT_EQ(meta(result.imported[0].session)["title"], "Weekly sync \u0628\u0647\u200C\u0631\u0648\u0632\u2060");
    EXPECT_EQ(result.imported[0].session.filename().string(), stamp + " Weekly sync \u0628\u0647\u200C\u0631\u0648\u0632");

    // Long enough to meet the file system's limit: still whole characters.
    const std::string wide = MediaImportCoordinator::safeFolderPart(std::string(300, '\xFF'), 200);
    EXPECT_EQ(wide, [&] {
        std::string s;
        for (int i = 0; i < 66; ++i) s += replacement;
        return s;
    }());
}

TEST(MediaImportCoordinator, CancellingStopsTheRunAndLeavesNothingHalfMade) {
    Library lib;
    // Cancels from inside the third file's progress callback, once more than a tenth of it is
    // done, so the cancel surely arrives while audio is being written. The count runs on across
    // runs, so the later import is call four and does not cancel itself.
    struct Cancelling : scribwell::MediaNormalizing {
        scribwell::MediaNormalizer real;
        MediaImportCoordinator* coordinator = nullptr;
        int calls = 0;
        Probe probe(const fs::path& file) override { return real.probe(file); }
        Normalized normalize(const fs::path& source, const fs::path& output, const Progress& progress,
                             std::stop_token stop) override {
            const bool third = ++calls == 3;
            return real.normalize(source, output, [&](double f) {
                if (third && f > 0.1) coordinator->cancel();
            }, stop);
        }
    };
    auto normalizer = std::make_shared<Cancelling>();
    MediaImportCoordinator coordinator(lib.root, normalizer, [] { return importMoment; });
    // The two refer to each other: the coordinator takes the normalizer when constructed, so the
    // pointer back can be set only now, and must be set before the first import.
    normalizer->coordinator = &coordinator;
    std::vector<ImportRequest> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back(ImportRequest::manual(importtest::tone(lib.files / ("f" + std::to_string(i) + ".wav"), 4, 44100, 1, 300 + 50 * i)));
    auto result = coordinator.importFiles(batch, {});
    EXPECT_TRUE(result.cancelled);
    // Files 0 and 1 were finished and stay. File 2 was cut off and files 3 and 4 never began; none
    // of these three is listed as a failure.
    EXPECT_EQ(result.imported.size(), 2u);
    EXPECT_TRUE(result.failures.empty() && result.duplicates.empty());
    EXPECT_EQ(lib.sessions().size(), 2u);

    // A cancel outside a run does not reach the next run.
    coordinator.cancel();
    // Uses the very file that was cut off. That it imports, and is no duplicate, shows that the
    // cancelled attempt left no record behind.
    auto next = coordinator.importFiles({batch[2]}, {});
    EXPECT_FALSE(next.cancelled);
    EXPECT_EQ(next.imported.size(), 1u);

    // The caller's own stop ends the run as well.
    std::stop_source stop;
    // Stopped before the run begins, so not even the first file may be imported.
    stop.request_stop();
    auto stopped = coordinator.importFiles({batch[3]}, {}, stop.get_token());
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.imported.empty());
}

// The folder an import fills, moved away while its audio is written and a
// folder of the user's (or a link to it) put under its name: the import
// neither moves nor empties the user's folder, whether the audio came or
// its writing failed, and makes no meeting of it.
TEST(MediaImportCoordinator, AStagingFolderSwappedWhileItIsFilledLeavesTheUsersFolderAlone) {
    for (const bool fails : {false, true}) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(fails ? "the audio fails" : "the audio comes") +
                         (link ? ", a link to the user's folder" : ", the user's folder itself"));
            Library lib;
            const fs::path user = lib.dir / "Survey", moved = lib.dir / "moved";
            fs::create_directories(user);
            // The user's folder is given the same two files as a finished import, so what it holds
            // can't tell it from the staging folder. Only knowing which folder it made keeps the
            // import from taking this one.
            std::ofstream(user / "meta.json") << R"({"started": "2026-01-05T09:00:00Z", "files": {"source": "source.m4a"}})";
            std::ofstream(user / "source.m4a") << "the survey's audio";
            const auto before = foreigntest::contentsOf(user);
            // Does the real work first and swaps the folders afterwards, so the audio is complete
            // and the import is just about to go on. It then either returns or throws, to reach
            // both the finishing path and the cleanup path.
            struct Swapping : scribwell::MediaNormalizing {
                scribwell::MediaNormalizer real;
                std::function<void()> swap;
                bool fails = false;
                Probe probe(const fs::path& file) override { return real.probe(file); }
                Normalized normalize(const fs::path& source, const fs::path& output, const Progress& progress,
                                     std::stop_token stop) override {
                    auto made = real.normalize(source, output, progress, stop);
                    swap();
                    if (fails) throw std::runtime_error("the disk went away");
                    return made;
                }
            };
            auto normalizer = std::make_shared<Swapping>();
            normalizer->fails = fails;
            normalizer->swap = [&] {
                for (const auto& entry : fs::directory_iterator(lib.root))
                    if (entry.path().filename().string().starts_with(".import-")) {
                        foreigntest::swapIn(entry.path(), user, moved, link);
                        // Leaves the loop at once, since the swap has changed the directory being
                        // walked.
                        return;
                    }
                ADD_FAILURE() << "no staging folder";
            };
            MediaImportCoordinator coordinator(lib.root, normalizer, [] { return importMoment; });
            const auto result =
                coordinator.importFiles({ImportRequest::manual(importtest::tone(lib.files / "Weekly sync.wav", 0.2))}, {});
            EXPECT_TRUE(result.imported.empty());
            EXPECT_EQ(result.failures.size(), 1u);
            // With a link, the user's folder is still at its own place. Without one, it now stands
            // under the staging name, which is the only entry in root.
            EXPECT_EQ(foreigntest::contentsOf(link ? user : lib.root / *lib.sessions().begin()), before);
            EXPECT_EQ(lib.sessions().size(), 1u);  // the staging name, holding the user's folder or the link
            // The import's own folder, though moved away, must still exist here and be empty: its
            // audio was cleaned out there and not through the old name.
            EXPECT_TRUE(fs::is_empty(moved));
        }
    }
}

// A start removes the staging folders an import left behind, known by the
// name it gives them and by what they hold; whatever else of the user's
// begins the same way stays.
TEST(MediaImportCoordinator, EmptyBatchesAndStaleStaging) {
    // No Library here: its coordinator would be constructed before the entries exist, and the
    // cleanup under test runs in the constructor.
    testsupport::TempDir dir;
    const fs::path root = dir / "root";
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    // An entry goes only if the folder has the full name with an upper-case id and holds nothing
    // but an import's files. One foreign file, such as holiday.jpg, keeps the whole folder,
    // source.m4a included.
    const std::pair<std::string, bool> entries[] = {  // the entry, and whether a start removes it
        {".import-" + id + "/source.m4a", true},
        {".import-" + id + "/meta.json", true},
        {".import-1B4E28BA-2FA1-4D3B-A3F5-EF19B5A7633B/source.m4a", true},  // cut off while it normalized
        {".import-notes.txt", false},
        {".import-photos/IMG_0001.jpg", false},
        {".import-1234/source.m4a", false},
        {".import-6FA459EA-EE8A-4CA4-894E-DB77E160355E/source.m4a", false},  // beside a file of the user's
        {".import-6FA459EA-EE8A-4CA4-894E-DB77E160355E/holiday.jpg", false},
        {".import-6fa459ea-ee8a-4ca4-894e-db77e160355e/source.m4a", false},  // not a name an import gives
        {"a.import-kept/meta.json", false},
        {"session/.import-nested", false},
    };
    for (const auto& [entry, removed] : entries) dir.write("root/" + entry, "x");
    dir.write("elsewhere/source.m4a", "mine");
    // The name is right and the target holds a source.m4a, but it is a link. Neither the link nor
    // what lies behind it may be removed.
    fs::create_directory_symlink(dir / "elsewhere", root / (".import-3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    MediaImportCoordinator coordinator(root, std::make_shared<scribwell::MediaNormalizer>());
    for (const auto& [entry, removed] : entries) EXPECT_EQ(fs::exists(root / entry), !removed) << entry;
    // The loop above looked at the files; the folders themselves must be gone as well.
    EXPECT_FALSE(fs::exists(root / (".import-" + id)));
    EXPECT_FALSE(fs::exists(root / ".import-1B4E28BA-2FA1-4D3B-A3F5-EF19B5A7633B"));
    EXPECT_TRUE(fs::is_symlink(root / ".import-3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    EXPECT_EQ(testsupport::readText(dir / "elsewhere/source.m4a"), "mine");

    // An empty batch with an empty callback is valid and gives an empty result, not a cancelled
    // one.
    auto result = coordinator.importFiles({}, {});
    EXPECT_TRUE(result.imported.empty() && result.duplicates.empty() && result.failures.empty());
    EXPECT_FALSE(result.cancelled);
}

TEST(MediaImportCoordinator, AFolderOfFiveHundredDroppedAtOnce) {
    Library lib;
    std::vector<ImportRequest> batch;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "file" + std::to_string(i);
        batch.push_back(ImportRequest::manual(
            i % 100 == 0 ? importtest::tone(lib.files / (name + ".wav"), 0.1, 8000, 1, 100 + i)
                         : lib.dir.write("files/" + name + ".txt", "notes " + name)));
    }
    int updates = 0;
    auto result = lib.coordinator.importFiles(batch, [&](const auto&) { ++updates; });
    EXPECT_EQ(result.imported.size(), 5u);
    ASSERT_EQ(result.failures.size(), 495u);
    // File 0 is a sound, so the first failure belongs to the second request.
    EXPECT_EQ(result.failures[0].source, batch[1].source);
    EXPECT_NE(result.failures[0].message.find("file1.txt"), std::string::npos) << result.failures[0].message;
    // At least one update for each file on average, however many the five real imports add.
    EXPECT_GE(updates, 500);
    EXPECT_EQ(lib.sessions().size(), 5u);
}
