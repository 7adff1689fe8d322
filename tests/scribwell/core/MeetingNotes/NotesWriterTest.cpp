// The thread that writes the notes and marks of a recording: in the order
// they were handed over, coalesced while a disk holds a write, and what the
// disk refuses said to wait.
#include "scribwell/core/MeetingNotes/NotesWriter.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DetachedWork.h"
#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/MeetingNotes/UnsavedNotes.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"
#include "tests/support/ThreadState.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using scribwell::MeetingNotes;
using scribwell::NotesWriter;

namespace {

// The rounds a writer reports, as they end on its thread.
struct Rounds {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<NotesWriter::Settled> all;

    std::function<void(const NotesWriter::Settled&)> sink() {
        return [this](const NotesWriter::Settled& round) {
            std::lock_guard lock(mutex);
            all.push_back(round);
            changed.notify_all();
        };
    }
    // The round that reaches hand-over `number`, once it has ended.
    std::optional<NotesWriter::Settled> reaching(uint64_t number, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, limit, [&] { return !all.empty() && all.back().handedOver >= number; }))
            return std::nullopt;
        return all.back();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return all.size();
    }
};

}  // namespace

// While the disk holds a write, whatever is handed over returns at once and
// waits for the next round, where the newest notes go over older ones not yet
// written and marks add up: one more round writes it all, in order, however
// much came meanwhile.
TEST(NotesWriter, WhatComesWhileTheDiskHoldsAWriteIsWrittenNextNewestNotesFirst) {
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    Rounds rounds;
    {
        NotesWriter writer(rounds.sink());
        auto first = rounds.reaching(writer.saveNotes("first", meeting));
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->waiting);
        EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::notesFileName), "first");

        if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);
        const uint64_t second = writer.saveNotes("second", meeting);
        const bool held = testsupport::waitUntil([] { return testsupport::threadWaitsOnTheDisk("notes writer"); });
        if (!held) disk.thaw();
        ASSERT_TRUE(held) << "the writer never reached the disk";
        writer.saveNotes("third", meeting);
        writer.addMark(9000, meeting);
        writer.addMark(3000, meeting);
        writer.retry();
        const uint64_t last = writer.saveNotes("fourth", meeting);
        EXPECT_EQ(rounds.count(), 1u);
        disk.thaw();

        auto after = rounds.reaching(last);
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->waiting);
        std::lock_guard lock(rounds.mutex);
        ASSERT_EQ(rounds.all.size(), 3u);
        EXPECT_EQ(rounds.all[1].handedOver, second);
        EXPECT_EQ(rounds.all[2].round, 3u);
    }
    EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::notesFileName), "fourth");
    EXPECT_EQ(MeetingNotes::readMarks(meeting), (std::vector<int64_t>{3000, 9000}));
    ASSERT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30)));
}

// A write the disk refuses comes back as waiting, with the notes not
// written; a retry once there is room writes them and the marks.
TEST(NotesWriter, ARefusedWriteComesBackAsWaitingAndARetryWritesIt) {
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;  // what waits is also kept in the data folder
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    std::mutex noticesMutex;
    std::vector<std::string> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n.title);
    });
    Rounds rounds;
    // Once the test is over, the writer's thread ends before the process does.
    struct WriterEnds {
        ~WriterEnds() { EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30))); }
    } writerEnds;
    NotesWriter writer(rounds.sink());
    disk.fill();
    writer.addMark(1500, meeting);
    auto refused = rounds.reaching(writer.saveNotes("typed on a full disk", meeting));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->waiting);
    EXPECT_FALSE(refused->retried);
    EXPECT_EQ(refused->notes, (std::map<fs::path, std::string>{{meeting, "typed on a full disk"}}));
    EXPECT_FALSE(fs::exists(meeting / MeetingNotes::notesFileName));
    {
        std::lock_guard lock(noticesMutex);
        EXPECT_EQ(notices, std::vector<std::string>{"Vesk \u2014 your notes are not saved yet"});
    }

    disk.release();
    const size_t before = rounds.count();
    writer.retry();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rounds.count() > before; }));
    std::lock_guard lock(rounds.mutex);
    EXPECT_TRUE(rounds.all.back().retried);
    EXPECT_FALSE(rounds.all.back().waiting);
    EXPECT_TRUE(rounds.all.back().notes.empty());
    EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::notesFileName), "typed on a full disk");
    EXPECT_EQ(MeetingNotes::readMarks(meeting), (std::vector<int64_t>{1500}));
}

// A quit while the disk holds the writer's round: the copy kept for the next
// start has what the round holds and what waits for it, the notes in the
// window newest. The notes it replaces are the meeting's as they stood, or,
// should the write under way land before the program ends, as that write
// leaves them; notes changed otherwise stay the meeting's.
TEST(NotesWriter, AQuitKeepsWhatTheWriterHoldsOverWhateverItsWriteUnderWayLeaves) {
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    testsupport::TempHome home(
        {{"XDG_DATA_HOME", (disk.path() / "data").string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    Rounds rounds;
    scribwell::KeptNotes kept;
    {
        NotesWriter writer(rounds.sink());
        ASSERT_TRUE(rounds.reaching(writer.saveNotes("first", meeting)));
        if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);
        writer.saveNotes("second", meeting);
        const bool held = testsupport::waitUntil([] { return testsupport::threadWaitsOnTheDisk("notes writer"); });
        if (!held) disk.thaw();
        ASSERT_TRUE(held) << "the writer never reached the disk";
        writer.addMark(2500, meeting);
        writer.beginQuit(std::make_pair(std::string("third"), meeting));
        const auto said = writer.keepForNextStart(std::chrono::seconds(2));
        kept = scribwell::KeptNotes::load();
        disk.thaw();
        ASSERT_TRUE(said);
        EXPECT_NE(said->find("could not be written in time"), std::string::npos) << *said;
    }
    EXPECT_EQ(kept.notes, (std::map<fs::path, std::string>{{meeting, "third"}}));
    EXPECT_EQ(kept.marks, (std::map<fs::path, std::vector<int64_t>>{{meeting, {2500}}}));
    EXPECT_EQ(kept.replaces, (std::map<fs::path, std::string>{{meeting, *MeetingNotes::stateOf("first")}}));
    EXPECT_EQ(kept.alsoReplaces, (std::map<fs::path, std::string>{{meeting, *MeetingNotes::stateOf("second")}}));
    // Thawed, the writer finishes on its own: everything is the meeting's.
    ASSERT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::notesFileName), "third");
    EXPECT_TRUE(scribwell::KeptNotes::load().empty());

    // Had the program ended first, the next start takes the copy back.
    struct Case {
        std::string inMeeting, after;
    };
    for (const Case& c : {Case{"first", "third"}, Case{"second", "third"}, Case{"edited by hand", "edited by hand"}}) {
        std::ofstream(meeting / MeetingNotes::notesFileName, std::ios::trunc) << c.inMeeting;
        ASSERT_TRUE(kept.store().file);
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::notesFileName), c.after) << c.inMeeting;
        scribwell::KeptNotes{}.store();
    }
    // The hand edit stayed; the notes typed in the window are beside it.
    EXPECT_EQ(testsupport::readText(meeting / MeetingNotes::keptBesideFileName), "third");
}

// A quit whose bound ends the program while a mark is being written: the
// copy kept for the next start knows what the mark goes over by the time
// the write can land, whether the write had found the meeting's marks
// before the quit began or finds them after, so the next start adds the
// mark only where the write did not put it. Here the write is held at its
// flush or at its rename, the copy is read there as a program ended by then
// would leave it, and the write then lands.
TEST(NotesWriter, AMarkWhoseWriteTheProgramEndsUnderLandsOnce) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    testsupport::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    testsupport::TempHome home({{"XDG_RUNTIME_DIR", runtime.path().string()}});
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    enum class HeldAt { flush, rename };
    struct Case {
        std::string label;
        std::vector<int64_t> before;  // marks written before, one round each
        HeldAt held;
        std::vector<int64_t> over, after;
    };
    const Case cases[] = {
        {"found after the quit began", {}, HeldAt::flush, {}, {2500}},
        {"found before the quit began", {}, HeldAt::rename, {}, {2500}},
        {"after a mark written earlier", {1000}, HeldAt::flush, {1000}, {1000, 2500}},
    };
    for (const auto& c : cases) {
        const fs::path meeting = home / c.label;
        testsupport::makeMeetingFolder(meeting);
        // Where the mark's write is held now, and whether it got there.
        std::atomic<int> holdAt{-1};
        std::atomic<bool> heldNow{false};
        auto holdNext = [&](int at) {
            heldNow = false;
            holdAt = at;
        };
        scribwell::KeptNotes kept;
        testsupport::SyscallGate::run(
            {SYS_fsync, SYS_renameat, SYS_renameat2},
            [&] {
                Rounds rounds;
                NotesWriter writer(rounds.sink());
                for (int64_t ms : c.before) ASSERT_TRUE(rounds.reaching(writer.addMark(ms, meeting)));
                holdNext(int(c.held));
                writer.addMark(2500, meeting);
                ASSERT_TRUE(testsupport::waitUntil([&] { return heldNow.load(); })) << c.label;
                writer.beginQuit();
                EXPECT_TRUE(writer.keepForNextStart(std::chrono::milliseconds(300))) << c.label;
                // Let go of the flush: the write stops again at its rename.
                if (c.held == HeldAt::flush) {
                    holdNext(int(HeldAt::rename));
                    ASSERT_TRUE(testsupport::waitUntil([&] { return heldNow.load(); })) << c.label;
                }
                kept = scribwell::KeptNotes::load();
                holdNext(-1);
                EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30))) << c.label;
            },
            [&](const testsupport::SyscallGate::Call& call) {
                testsupport::SyscallGate::Answer answer;
                const bool flush = call.number == SYS_fsync;
                const std::string name = flush ? call.path.filename().string()
                                               : std::string(reinterpret_cast<const char*>(call.args[3]));
                const bool mine = flush ? holdAt == int(HeldAt::flush) && name.starts_with(".marks.json.") && name.ends_with(".tmp")
                                        : holdAt == int(HeldAt::rename) && name == MeetingNotes::marksFileName;
                if (!mine) return answer;
                const int at = holdAt;
                heldNow = true;
                answer.ready = [&holdAt, at] { return holdAt != at; };
                return answer;
            });
        // The write landed after all.
        EXPECT_EQ(MeetingNotes::readMarks(meeting), c.after) << c.label;
        EXPECT_EQ(kept.marks[meeting], std::vector<int64_t>{2500}) << c.label;
        const auto over = kept.marksOver.find(meeting);
        EXPECT_TRUE(over != kept.marksOver.end() && over->second == c.over) << c.label;
        // The next start of a program that had ended there.
        ASSERT_TRUE(kept.store().file);
        scribwell::UnsavedNotes next;
        next.takeBackKept();
        EXPECT_EQ(MeetingNotes::readMarks(meeting), c.after) << c.label;
        EXPECT_TRUE(scribwell::KeptNotes::load().empty()) << c.label;
    }
}
