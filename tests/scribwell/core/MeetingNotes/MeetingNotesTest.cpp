// Notes and marks in real session folders, the moment behind a mark and the
// summary prompt's section.
#include "scribwell/core/MeetingNotes/MeetingNotes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/core/MeetingNotes/UnsavedNotes.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/OddFiles.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

namespace fs = std::filesystem;
using scribwell::MeetingNotes;
using scribwell::Transcript;

namespace {

Transcript transcriptOf(std::vector<Transcript::Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    return t;
}

TEST(MeetingNotes, NotesAreWrittenAsTypedAndBlankNotesRemoveTheFile) {
    testsupport::TempDir dir;
    testsupport::makeMeetingFolder(dir.path());
    MeetingNotes::writeNotes("\n\n  first thought \n", dir.path());
    EXPECT_EQ(testsupport::readText(dir / "notes.md"), "\n\n  first thought \n");
    MeetingNotes::writeNotes(" \n\t\u00a0\n", dir.path());
    EXPECT_FALSE(fs::exists(dir / "notes.md"));
    MeetingNotes::writeNotes("  ", dir.path());  // no file: silent
    EXPECT_FALSE(fs::exists(dir / "notes.md"));

    // A folder that went away is never made again.
    MeetingNotes::writeNotes("late", dir / "gone");
    MeetingNotes::addMark(5, dir / "gone");
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// Notes or marks for a meeting whose folder is not there are not written,
// and say so: what was typed for it waits, and reaches it once it is back.
// Blank notes have nothing to keep.
TEST(MeetingNotes, ANoteOrMarkForAFolderThatIsNotThereIsNotWritten) {
    testsupport::TempHome home;
    const fs::path meeting = home / "2026-03-02 10-00 Standup";
    const std::string gone = "the meeting's folder " + meeting.string() + " is not there";
    EXPECT_EQ(MeetingNotes::writeNotes("late", meeting), gone);
    EXPECT_EQ(MeetingNotes::addMark(5, meeting), gone);
    EXPECT_EQ(MeetingNotes::writeNotes(" \n", meeting), std::nullopt);
    EXPECT_FALSE(fs::exists(meeting));

    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    scribwell::UnsavedNotes unsaved;
    unsaved.saveNotes("late", meeting);
    unsaved.addMark(5, meeting);
    EXPECT_TRUE(unsaved.waiting());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].body.find(gone), std::string::npos) << notices[0].body;
    testsupport::makeMeetingFolder(meeting);
    EXPECT_TRUE(unsaved.retry());
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "late");
    EXPECT_EQ(MeetingNotes::readMarks(meeting), std::vector<int64_t>{5});
}

TEST(MeetingNotes, UnreadableNotesAndMarksAreMovedAsideNotReplaced) {
    testsupport::TempDir dir;
    testsupport::makeMeetingFolder(dir.path());
    dir.write("notes.md", "caf\xE9 typed elsewhere");
    MeetingNotes::writeNotes("new notes", dir.path());
    EXPECT_EQ(testsupport::readText(dir / "notes.md"), "new notes");
    EXPECT_EQ(testsupport::readText(dir / "notes.md.unreadable"), "caf\xE9 typed elsewhere");
    // Blank notes don't remove an unreadable file either, and a second one gets its own name.
    dir.write("notes.md", "\xFF\xFE");
    MeetingNotes::writeNotes("", dir.path());
    EXPECT_FALSE(fs::exists(dir / "notes.md"));
    EXPECT_EQ(testsupport::readText(dir / "notes.md.unreadable-2"), "\xFF\xFE");

    dir.write("marks.json", R"({"not": "marks"})");
    EXPECT_TRUE(MeetingNotes::readMarks(dir.path()).empty());
    MeetingNotes::addMark(1200, dir.path());
    EXPECT_EQ(testsupport::readText(dir / "marks.json"), "[1200]");
    EXPECT_EQ(testsupport::readText(dir / "marks.json.unreadable"), R"({"not": "marks"})");
}

// Something odd under the notes' or marks' name is no notes: it is moved
// aside like unreadable ones (never opened, never followed, never waited
// on), and what was typed is written in its place.
TEST(MeetingNotes, AnOddFileInPlaceOfNotesOrMarksIsMovedAsideUnopened) {
    using namespace std::chrono_literals;
    for (const char* name : {"notes.md", "marks.json"})
        for (const auto& odd : testsupport::oddFiles()) {
            if (odd.kind == testsupport::OddFile::Kind::oversized) continue;
            testsupport::TempDir dir;
            testsupport::makeMeetingFolder(dir.path());
            testsupport::TempDir outside;
            testsupport::placeOddFile(odd, dir.path(), name, outside.path());
            const auto kind = fs::symlink_status(dir / name).type();
            const std::string where = std::string(name) + ", " + odd.label;
            EXPECT_TRUE(testsupport::finishesWithin(5s, [&] {
                if (std::string(name) == "notes.md")
                    EXPECT_EQ(MeetingNotes::writeNotes("typed", dir.path()), std::nullopt) << where;
                else
                    MeetingNotes::addMark(700, dir.path());
            }, {dir.path(), outside.path()})) << where;
            EXPECT_EQ(fs::symlink_status(dir / (std::string(name) + ".unreadable")).type(), kind) << where;
            EXPECT_EQ(testsupport::readText(dir / name), std::string(name) == "notes.md" ? "typed" : "[700]") << where;
            if (odd.kind == testsupport::OddFile::Kind::linkOut) {
                EXPECT_EQ(testsupport::readText(outside / ("outside-" + std::string(name))), "text from outside the folder");
            }
        }
}

TEST(MeetingNotes, MarksAreKeptSortedWholeAndNeverNegative) {
    testsupport::TempDir dir;
    testsupport::makeMeetingFolder(dir.path());
    dir.write("marks.json", "[5000,1000]");
    MeetingNotes::addMark(3000, dir.path());
    EXPECT_EQ(testsupport::readText(dir / "marks.json"), "[1000,3000,5000]");
    MeetingNotes::addMark(-250, dir.path());
    MeetingNotes::addMark(3000, dir.path());
    EXPECT_EQ(testsupport::readText(dir / "marks.json"), "[0,1000,3000,3000,5000]");
    EXPECT_EQ(MeetingNotes::readMarks(dir.path()), (std::vector<int64_t>{0, 1000, 3000, 3000, 5000}));
    for (const char* malformed : {"[1, 2.5]", "[1, \"2\"]", "[", "5"}) {
        dir.write("marks.json", malformed);
        EXPECT_TRUE(MeetingNotes::readMarks(dir.path()).empty()) << malformed;
    }
}

TEST(MeetingNotes, WhatCannotBeWrittenIsKeptToldOnceAndWrittenWithTheNextChange) {
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;  // what waits is also kept in the data folder
    const fs::path meeting = disk.path() / "2026-03-02 10-00 Standup";
    testsupport::makeMeetingFolder(meeting);
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    scribwell::UnsavedNotes unsaved;
    unsaved.saveNotes("first", meeting);
    EXPECT_FALSE(unsaved.waiting());

    disk.fill();
    unsaved.saveNotes("first\nsecond", meeting);
    unsaved.addMark(1500, meeting);
    unsaved.saveNotes("first\nsecond\nthird", meeting);
    EXPECT_FALSE(unsaved.retry());  // the end of the recording, still no room
    // Kept as typed, the user told once, the file as it was.
    EXPECT_TRUE(unsaved.waiting());
    EXPECT_EQ(unsaved.notes(meeting), "first\nsecond\nthird");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].body.find("No space left on device"), std::string::npos) << notices[0].body;
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "first");
    EXPECT_FALSE(fs::exists(meeting / "marks.json"));

    // Room again: the next change writes everything that waited.
    disk.release();
    unsaved.addMark(3000, meeting);
    EXPECT_FALSE(unsaved.waiting());
    EXPECT_EQ(unsaved.notes(meeting), std::nullopt);
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "first\nsecond\nthird");
    EXPECT_EQ(testsupport::readText(meeting / "marks.json"), "[1500,3000]");
    // A later failure is told again.
    disk.fill();
    unsaved.saveNotes("fourth", meeting);
    EXPECT_EQ(notices.size(), 2u);
    disk.release();
    EXPECT_TRUE(unsaved.retry());
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "fourth");
}

// At quit the panel hands its notes over without a write. Notes that are
// what was last written or read in their folder are nothing new; new ones
// wait, over the notes last known there.
// Notes and marks go into the meeting judged when its notes were first
// written, wherever its folder goes meanwhile: a folder of the user's put
// under its name (holding a copy of its record, so judged anew it would pass
// for the meeting), or a link to one, takes nothing. A folder that is no
// meeting of ours from the start takes nothing either; what was typed for
// it waits, and the user is told why.
TEST(MeetingNotes, NotesGoOnlyIntoTheMeetingJudgedAndNeverIntoAFolderOfTheUsers) {
    testsupport::TempHome home;  // what waits is also kept in the data folder
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to the user's folder" : "the user's folder itself");
        testsupport::TempDir top;
        const fs::path meeting = top / "2026-03-02 10-00 Standup", user = top / "Survey", moved = top / "moved";
        testsupport::makeMeetingFolder(meeting);
        scribwell::UnsavedNotes unsaved;
        unsaved.saveNotes("agenda", meeting);
        top.write("Survey/meta.json", testsupport::readText(meeting / "meta.json"));
        top.write("Survey/notes.md", "the user's own notes");
        const auto before = foreigntest::contentsOf(user);

        foreigntest::swapIn(meeting, user, moved, link);
        unsaved.saveNotes("agenda\nbudget", meeting);
        unsaved.addMark(1500, meeting);
        EXPECT_FALSE(unsaved.waiting());
        EXPECT_EQ(testsupport::readText(moved / "notes.md"), "agenda\nbudget");
        EXPECT_EQ(MeetingNotes::readMarks(moved), std::vector<int64_t>{1500});
        EXPECT_EQ(foreigntest::contentsOf(link ? user : meeting), before);

        // Judged anew, the folder under the name is no meeting of ours.
        notices.clear();
        if (link) {
            fs::remove(meeting);
            fs::rename(user, meeting);
        }
        fs::remove(meeting / "meta.json");
        const auto users = foreigntest::contentsOf(meeting);
        scribwell::UnsavedNotes later;
        later.saveNotes("typed for it", meeting);
        later.addMark(700, meeting);
        EXPECT_TRUE(later.waiting());
        EXPECT_EQ(later.notes(meeting), "typed for it");
        EXPECT_EQ(foreigntest::contentsOf(meeting), users);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].body.find("isn't a recording of Vesk's own"), std::string::npos) << notices[0].body;
        EXPECT_EQ(MeetingNotes::writeNotes("typed", meeting), MeetingNotes::notTaken(meeting));
        EXPECT_EQ(MeetingNotes::addMark(5, meeting), MeetingNotes::notTaken(meeting));
        EXPECT_EQ(foreigntest::contentsOf(meeting), users);
    }
}

TEST(MeetingNotes, NotesHandedOverAtQuitWaitOnlyWhenTheyAreNew) {
    testsupport::TempDir root;
    const fs::path written = root / "written", read = root / "read";
    testsupport::makeMeetingFolder(written);
    testsupport::makeMeetingFolder(read);
    scribwell::UnsavedNotes unsaved;
    unsaved.saveNotes("agreed", written);
    unsaved.holdNotes("agreed", written);
    EXPECT_FALSE(unsaved.waiting());
    unsaved.holdNotes("agreed\nand more", written);
    EXPECT_EQ(unsaved.notes(written), "agreed\nand more");
    EXPECT_EQ(testsupport::readText(written / "notes.md"), "agreed");  // held, not written
    EXPECT_EQ(unsaved.waitingNow().replaces.at(written), MeetingNotes::notesState(written));

    // Read, not written: the same. Notes that could not be read leave
    // nothing known, so whatever is handed over waits.
    unsaved.noteRead(read, "");
    unsaved.holdNotes(" \n", read);
    EXPECT_EQ(unsaved.notes(read), std::nullopt);
    unsaved.noteRead(read, std::nullopt);
    unsaved.holdNotes("", read);
    EXPECT_EQ(unsaved.notes(read), "");
    EXPECT_EQ(unsaved.waitingNow().replaces.count(read), 0u);

    // Written at last, nothing waits any more.
    EXPECT_TRUE(unsaved.retry());
    EXPECT_EQ(testsupport::readText(written / "notes.md"), "agreed\nand more");
    EXPECT_TRUE(unsaved.waitingNow().empty());
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The meetings and the data folder share one small disk, as in a home; the
// runtime folder is elsewhere.
class KeptNotesOnAFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    testsupport::SmallDisk disk{1 << 20};
    testsupport::TempDir runtime;
    testsupport::TempHome home{
        {{"XDG_DATA_HOME", (disk.path() / "data").string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}}};
    const fs::path inData = disk.path() / "data" / "Vesk ScribWell" / "unsaved-notes.json";
    const fs::path inRuntime = runtime / "scribwell" / "unsaved-notes.json";
};

// The meetings and the data folder share one full disk, as in a home: a quit
// keeps the notes in the runtime folder; the next start writes them into
// their own meetings only, keeps those of a folder that is not there, and a
// later start that finds the disk full again writes them once there is room.
TEST_F(KeptNotesOnAFullDisk, WhatAQuitCannotWriteReachesItsMeetingAtALaterStart) {
    const fs::path a = disk.path() / "2026-03-02 10-00 Standup", b = disk.path() / "2026-03-02 11-00 Review";
    testsupport::makeMeetingFolder(a);
    testsupport::makeMeetingFolder(b);
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    EXPECT_EQ(scribwell::KeptNotes::places(), (std::vector<fs::path>{inData, inRuntime}));

    {
        scribwell::UnsavedNotes unsaved;
        EXPECT_EQ(unsaved.keepForNextStart(), std::nullopt);  // nothing waits: nothing said, nothing kept
        EXPECT_FALSE(fs::exists(inData) || fs::exists(inRuntime));
        disk.fill();
        unsaved.saveNotes("for a", a);
        unsaved.addMark(1500, a);
        unsaved.saveNotes("for b", b);
        const auto said = unsaved.keepForNextStart();
        ASSERT_TRUE(said);
        EXPECT_TRUE(contains(*said, "\u201c2026-03-02 10-00 Standup\u201d, \u201c2026-03-02 11-00 Review\u201d")) << *said;
        EXPECT_TRUE(contains(*said, "keeps them in " + inRuntime.string())) << *said;
        EXPECT_FALSE(fs::exists(inData));
        EXPECT_EQ(modeOf(inRuntime), 0600u);
        EXPECT_EQ(modeOf(inRuntime.parent_path()), 0700u);
    }

    // The next start: room again, but the second meeting's folder is not there.
    disk.release();
    const fs::path away = disk.path() / "away";
    fs::rename(b, away);
    notices.clear();
    {
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_FALSE(next.waiting());
        EXPECT_EQ(testsupport::readText(a / "notes.md"), "for a");
        EXPECT_EQ(MeetingNotes::readMarks(a), (std::vector<int64_t>{1500}));
        EXPECT_FALSE(fs::exists(b));
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_TRUE(contains(notices[0].body, "\u201c2026-03-02 10-00 Standup\u201d could not be written before Vesk "
                                              "quit. They were kept and are now in the meeting."))
            << notices[0].body;
        EXPECT_EQ(notices[0].opening, a);
        EXPECT_TRUE(contains(notices[1].body, "(" + b.string() + ")")) << notices[1].body;
        // What is still kept moved to the data folder, which has room again.
        EXPECT_FALSE(fs::exists(inRuntime));
        const auto kept = scribwell::KeptNotes::load();
        EXPECT_EQ(kept.notes, (std::map<fs::path, std::string>{{b, "for b"}}));
        EXPECT_TRUE(kept.marks.empty());
    }

    // A later start, the folder back and the disk full again: the notes wait
    // and stay kept until they are written, then nothing is kept any more.
    fs::rename(away, b);
    disk.fill();
    notices.clear();
    {
        scribwell::UnsavedNotes later;
        later.takeBackKept();
        EXPECT_TRUE(later.waiting());
        EXPECT_EQ(later.notes(b), "for b");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].replacing, "scribwell.notes.unsaved");
        EXPECT_EQ(scribwell::KeptNotes::load().notes.count(b), 1u);
        disk.release();
        EXPECT_TRUE(later.retry());
        EXPECT_EQ(testsupport::readText(b / "notes.md"), "for b");
        EXPECT_FALSE(fs::exists(inData) || fs::exists(inRuntime));
        EXPECT_EQ(later.keepForNextStart(), std::nullopt);
    }
    EXPECT_EQ(MeetingNotes::readMarks(a), (std::vector<int64_t>{1500}));  // never added twice
}

// What waits is kept from the first failed write on, not only at quit: a
// copy that crashes loses none of it, and the next start writes it into its
// meeting. Once everything is written nothing is kept, so that a later start
// never writes older notes over newer ones.
TEST_F(KeptNotesOnAFullDisk, WhatWaitsOutlivesACrashAndNothingIsKeptOnceItIsWritten) {
    const fs::path meeting = disk.path() / "2026-03-02 10-00 Standup";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});

    {
        scribwell::UnsavedNotes unsaved;
        unsaved.saveNotes("before", meeting);
        EXPECT_TRUE(scribwell::KeptNotes::load().empty());  // written: nothing kept
        disk.fill();
        unsaved.saveNotes("before\nduring", meeting);
        unsaved.addMark(1500, meeting);
        const auto kept = scribwell::KeptNotes::load();
        EXPECT_EQ(kept.notes, (std::map<fs::path, std::string>{{meeting, "before\nduring"}}));
        EXPECT_EQ(kept.marks, (std::map<fs::path, std::vector<int64_t>>{{meeting, {1500}}}));
        EXPECT_EQ(modeOf(inRuntime), 0600u);
        // Gone without a quit, as in a crash.
    }
    disk.release();
    {
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_FALSE(next.waiting());
        EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "before\nduring");
        EXPECT_EQ(MeetingNotes::readMarks(meeting), (std::vector<int64_t>{1500}));
        EXPECT_FALSE(fs::exists(inRuntime));

        // Refused, then written by a retry: the kept copy goes with it, and a
        // later start finds nothing to write over the newer notes.
        disk.fill();
        next.saveNotes("refused", meeting);
        EXPECT_EQ(scribwell::KeptNotes::load().notes.count(meeting), 1u);
        disk.release();
        EXPECT_TRUE(next.retry());
        EXPECT_TRUE(scribwell::KeptNotes::load().empty());
        next.saveNotes("newest", meeting);
    }
    scribwell::UnsavedNotes later;
    later.takeBackKept();
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "newest");
    EXPECT_EQ(MeetingNotes::readMarks(meeting), (std::vector<int64_t>{1500}));  // never added twice
}

// Kept notes go back only over the notes they were typed over. Here the
// meetings' disk fills, so the notes of the first meeting are kept; then the
// disk of the kept file and of the second meeting fills too, and the kept
// file can no longer follow: it still holds the first meeting's older notes
// when newer ones reach that meeting. A crash later, the next start finds the
// older notes kept and leaves the newer ones be: they hold every kept word.
TEST(KeptNotes, NotesKeptEarlierNeverGoOverTheMeetingsNewerNotes) {
    testsupport::SmallDisk meetings(1 << 20), keeping(1 << 20);
    if (!meetings.mounted()) GTEST_SKIP() << meetings.reason();
    if (!keeping.mounted()) GTEST_SKIP() << keeping.reason();
    const fs::path runtime = keeping.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    testsupport::TempHome home{
        {{"XDG_DATA_HOME", (keeping.path() / "data").string()}, {"XDG_RUNTIME_DIR", runtime.string()}}};
    ASSERT_EQ(scribwell::KeptNotes::places().size(), 2u);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    const fs::path a = meetings.path() / "2026-03-02 10-00 Standup", b = keeping.path() / "2026-03-02 11-00 Review";
    testsupport::makeMeetingFolder(a);
    testsupport::makeMeetingFolder(b);

    {
        scribwell::UnsavedNotes unsaved;
        unsaved.saveNotes("first", a);
        meetings.fill();
        unsaved.saveNotes("first\nolder", a);
        EXPECT_EQ(scribwell::KeptNotes::load().notes.at(a), "first\nolder");
        // The kept file's disk fills: it holds the older notes from here on.
        keeping.fill();
        unsaved.saveNotes("for b", b);
        meetings.release();
        unsaved.saveNotes("first\nolder\nnewer", a);
        EXPECT_EQ(testsupport::readText(a / "notes.md"), "first\nolder\nnewer");
        EXPECT_EQ(scribwell::KeptNotes::load().notes.at(a), "first\nolder");  // could not follow
        EXPECT_EQ(unsaved.notes(b), "for b");
        // Gone without a quit, as in a crash.
    }
    keeping.release();
    {
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_FALSE(next.waiting());
        EXPECT_EQ(testsupport::readText(a / "notes.md"), "first\nolder\nnewer");
        EXPECT_TRUE(scribwell::KeptNotes::load().empty());
    }

    EXPECT_FALSE(fs::exists(a / "notes-kept.md"));  // nothing the meeting's notes lack
}

// Notes kept at a quit, then the meeting's notes changed by hand before the
// next start: the hand edit stays, and the kept words go into a file of
// their own beside it, which the meeting's log and the user are told of. A
// hand edit that holds the kept words asks for no such file.
TEST(KeptNotes, KeptNotesThatMeetAHandEditGoBesideIt) {
    testsupport::SmallDisk meetings(1 << 20);
    if (!meetings.mounted()) GTEST_SKIP() << meetings.reason();
    testsupport::TempHome home;
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    const fs::path a = meetings.path() / "2026-03-02 10-00 Standup";
    testsupport::makeMeetingFolder(a);
    std::ofstream(a / "meta.json") << testsupport::meetingRecord(nlohmann::json::object()).dump();
    std::ofstream(a / "notes.md") << "agreed: ship";
    // A quit on a full disk keeps what was typed; the notes are edited by
    // hand before the next start.
    auto quitThenEdit = [&](const std::string& typed, const std::string& edited) {
        meetings.fill();
        {
            scribwell::UnsavedNotes unsaved;
            unsaved.noteRead(a, testsupport::readText(a / "notes.md"));
            unsaved.saveNotes(typed, a);
            ASSERT_TRUE(unsaved.keepForNextStart());
        }
        meetings.release();
        std::ofstream(a / "notes.md", std::ios::trunc) << edited;
        notices.clear();
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_FALSE(next.waiting());
        EXPECT_EQ(testsupport::readText(a / "notes.md"), edited);
        EXPECT_TRUE(scribwell::KeptNotes::load().empty());
    };

    ASSERT_NO_FATAL_FAILURE(quitThenEdit("agreed: ship\nBob owns the release", "agreed: ship on friday"));
    EXPECT_EQ(testsupport::readText(a / "notes-kept.md"), "agreed: ship\nBob owns the release");
    EXPECT_TRUE(contains(testsupport::readText(a / "transcribe.log"), "the kept notes are in notes-kept.md"))
        << testsupport::readText(a / "transcribe.log");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(contains(notices[0].body, "Both are kept: the meeting's notes as they are, and the kept ones in "
                                          "notes-kept.md."))
        << notices[0].body;
    EXPECT_EQ(notices[0].opening, a);
    EXPECT_EQ(modeOf(a / "notes-kept.md"), 0600u);

    // Another time: a file of its own again, none replaced.
    ASSERT_NO_FATAL_FAILURE(quitThenEdit("agreed: ship on friday\nand a demo", "agreed: no demo"));
    EXPECT_EQ(testsupport::readText(a / "notes-kept.md"), "agreed: ship\nBob owns the release");
    EXPECT_EQ(testsupport::readText(a / "notes-kept-2.md"), "agreed: ship on friday\nand a demo");
    EXPECT_EQ(MeetingNotes::keptBeside(a),
              (std::vector<MeetingNotes::KeptBeside>{{"notes-kept.md", "agreed: ship\nBob owns the release"},
                                                     {"notes-kept-2.md", "agreed: ship on friday\nand a demo"}}));

    // The hand edit holds every kept word: nothing goes beside it.
    ASSERT_NO_FATAL_FAILURE(quitThenEdit("agreed: no demo\nask Ann", "agreed: no demo\nask Ann\nby hand"));
    EXPECT_FALSE(fs::exists(a / "notes-kept-3.md"));
}

// Kept marks say what the meeting's marks were before them. A write of them
// that landed before the program ended leaves them in the meeting already:
// the next start adds only those it does not hold, each once. A kept file
// of an earlier version, which says nothing of it, adds them all. What
// writes the program ended under left behind is cleared.
TEST(KeptNotes, KeptMarksTheMeetingHoldsAlreadyAreNotAddedAgain) {
    testsupport::TempHome home;
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    struct Case {
        std::string label;
        std::optional<std::vector<int64_t>> over;
        std::vector<int64_t> kept, inMeeting, after;
    };
    const Case cases[] = {
        {"not landed", std::vector<int64_t>{1000}, {2500}, {1000}, {1000, 2500}},
        {"landed", std::vector<int64_t>{1000}, {2500}, {1000, 2500}, {1000, 2500}},
        {"the write under way landed, the next did not", std::vector<int64_t>{1000}, {2500, 4000}, {1000, 2500},
         {1000, 2500, 4000}},
        {"one of two in the same millisecond", std::vector<int64_t>{}, {2500, 2500}, {2500}, {2500, 2500}},
        {"a negative time, stored as 0", std::vector<int64_t>{}, {-250}, {0}, {0}},
        {"marks added to the meeting meanwhile", std::vector<int64_t>{1000}, {2500}, {1000, 1800, 2500}, {1000, 1800, 2500}},
        {"an earlier file", std::nullopt, {2500}, {2500}, {2500, 2500}},
    };
    for (const auto& c : cases) {
        const fs::path meeting = home / c.label;
        testsupport::makeMeetingFolder(meeting);
        if (!c.inMeeting.empty()) std::ofstream(meeting / "marks.json") << nlohmann::json(c.inMeeting).dump();
        std::ofstream(meeting / ".marks.json.0123456789.tmp");
        std::ofstream(meeting / ".notes.md.abcdefghij.tmp");
        std::ofstream(meeting / ".notes.md.backup.tmp") << "someone else's";
        scribwell::KeptNotes kept;
        kept.marks[meeting] = c.kept;
        if (c.over) kept.marksOver[meeting] = *c.over;
        ASSERT_TRUE(kept.store().file);
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_FALSE(next.waiting()) << c.label;
        EXPECT_EQ(MeetingNotes::readMarks(meeting), c.after) << c.label;
        EXPECT_FALSE(fs::exists(meeting / ".marks.json.0123456789.tmp")) << c.label;
        EXPECT_FALSE(fs::exists(meeting / ".notes.md.abcdefghij.tmp")) << c.label;
        EXPECT_TRUE(fs::exists(meeting / ".notes.md.backup.tmp")) << c.label;
    }
}

// A kept file that can't be read is set aside, never replaced, and the user
// hears where it went.
TEST(KeptNotes, AFileThatCannotBeReadIsSetAsideAndTold) {
    testsupport::TempHome home;
    const fs::path file = scribwell::KeptNotes::places().front();
    EXPECT_EQ(scribwell::KeptNotes::places().size(), 1u);  // no runtime folder in this environment
    home.write(fs::relative(file, home.path()).string(), R"({"meetings": [{"folder": "relative/path", "notes": "x"}]})");
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) { notices.push_back(n); });
    scribwell::UnsavedNotes start;
    start.takeBackKept();
    EXPECT_FALSE(start.waiting());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(fs::path(file.string() + ".unreadable")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(contains(notices[0].body, file.string() + " could not be read")) << notices[0].body;
}

TEST(MeetingNotes, TheMomentBehindAMark) {
    const auto a = Transcript::Segment{"me", 0, 5000, "Alpha."};
    const auto b = Transcript::Segment{"them", 30000, 40000, "Beta."};
    const struct {
        Transcript transcript;
        int64_t mark;
        std::optional<std::string> moment;
    } cases[] = {
        {transcriptOf({a, b}), 36000, "them: Beta."},
        {transcriptOf({a, b}), 3000, "me: Alpha."},
        {transcriptOf({a, b}), 90000, "them: Beta."},  // nothing within 20 s: the line before
        {transcriptOf({a, b}), 25000, "me: Alpha."},   // A ended exactly 20 s before
        {transcriptOf({b, a}), 36000, "them: Beta."},  // order of the file, every line tested
        {transcriptOf({{"me", 3000, 5000, "Alpha."}, b}), 2000, std::nullopt},
        {transcriptOf({{"me", 0, 9000, "One."}, {"them", 8000, 9500, "Two."}}), 9000, "me: One. them: Two."},
        {transcriptOf({}), 10, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MeetingNotes::moment(c.mark, c.transcript), c.moment) << c.mark;

    // At most 300 characters: the end of the moment is kept.
    std::string exact = "me: " + std::string(296, 'x');
    EXPECT_EQ(MeetingNotes::moment(0, transcriptOf({{"me", 0, 1, std::string(296, 'x')}})), exact);
    auto cut = MeetingNotes::moment(0, transcriptOf({{"me", 0, 1, "y" + std::string(296, 'x')}}));
    EXPECT_EQ(cut, "\u2026e: y" + std::string(296, 'x'));
}

TEST(MeetingNotes, ThePromptSection) {
    const std::string opening =
        "The person recording showed what mattered to them during the meeting. Give these topics more room in the "
        "note and keep their names and numbers exact. Their own notes may hold facts nobody said aloud: those may be "
        "used, as their notes.";
    const Transcript t = transcriptOf({{"them", 1000, 4000, "The price is 40."}});
    EXPECT_EQ(MeetingNotes::promptSection(" \n ", {}, t), std::nullopt);
    EXPECT_EQ(MeetingNotes::promptSection("", {500}, transcriptOf({{"me", 3000, 4000, "Later."}})), std::nullopt);
    EXPECT_EQ(MeetingNotes::promptSection("", {2000}, t),
              opening + "\n\nMoments they marked as important:\n- them: The price is 40.\n");
    EXPECT_EQ(MeetingNotes::promptSection("\n\n  ask about price \n", {2000, 3000}, t),
              opening + "\n\nTheir notes:\nask about price\n\nMoments they marked as important:\n- them: The price "
                        "is 40.\n- them: The price is 40.\n");

    // The 30 latest marks only, and the first 8000 characters of the notes.
    Transcript many;
    std::vector<int64_t> marks;
    for (int i = 0; i < 45; ++i) {
        many.segments.push_back({"me", i * 60000, i * 60000 + 1000, "line " + std::to_string(i)});
        marks.push_back(i * 60000 + 500);
    }
    auto section = *MeetingNotes::promptSection(" " + std::string(9000, 'n'), marks, many);
    EXPECT_NE(section.find("\nTheir notes:\n" + std::string(8000, 'n') + "\n\n"), std::string::npos);
    EXPECT_EQ(section.find("- me: line 14\n"), std::string::npos);
    EXPECT_NE(section.find("- me: line 15\n"), std::string::npos);
    EXPECT_TRUE(section.ends_with("- me: line 44\n"));
}

}  // namespace
