// The notes panel: placement, autosave, toggling between recordings, keys
// and closing, on real session folders.
#include "scribwell/windows/MeetingNotesPanel/MeetingNotesPanel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/dispatch/DetachedWork.h"
#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/windows/MeetingNotesPanel/MeetingNotesAdapter.h"
#include "scribwell/windows/MeetingNotesPanel/NotesWindow.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "tests/support/MeetingRecord.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempHome.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadState.h"

namespace fs = std::filesystem;
using scribwell::MeetingNotesPanel;

namespace {

// Once a test is over, the writers of its panels end before the process
// does: declared before every panel of the test, this waits for that after
// they are gone.
struct WritersEnd {
    ~WritersEnd() { EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30))); }
};

struct NotesPanelTest : ::testing::Test {
    // A copy of slow writes is kept in the data folder: the test's own.
    testsupport::TempHome home;
    WritersEnd writersEnd;
    testsupport::TempDir root;
    fs::path a = root / "a", b = root / "b";
    MeetingNotesPanel panel;
    int marks = 0;
    void SetUp() override {
        testsupport::makeMeetingFolder(a);
        testsupport::makeMeetingFolder(b);
        panel.onMark = [this] { ++marks; };
    }
    QPlainTextEdit* text() { return panel.window()->text(); }
    bool fileHolds(const fs::path& dir, const std::string& expected) {
        return testbus::waitUntil([&] { return testsupport::readText(dir / "notes.md") == expected; },
                                  std::chrono::seconds(5));
    }
};

TEST(NotesPanelFrame, BesideTheAnchorInsideTheVisibleArea) {
    EXPECT_EQ(MeetingNotesPanel::frame(std::nullopt, std::nullopt), QRect(1038, 310, 340, 280));
    const QRect screen(0, 0, 1920, 1080);
    EXPECT_EQ(MeetingNotesPanel::frame(QRect(1500, 500, 200, 40), screen), QRect(1150, 380, 340, 280));
    // Near the left edge: 12 inside; near the top: 12 below it; near the bottom: 12 above it.
    EXPECT_EQ(MeetingNotesPanel::frame(QRect(100, 500, 200, 40), screen).x(), 12);
    EXPECT_EQ(MeetingNotesPanel::frame(QRect(1500, 0, 200, 40), screen).y(), 12);
    EXPECT_EQ(MeetingNotesPanel::frame(QRect(1500, 1060, 200, 20), screen).y(), 1080 - 12 - 280);
    // Too short for both: the top limit wins.
    EXPECT_EQ(MeetingNotesPanel::frame(QRect(1500, 100, 200, 40), QRect(0, 0, 1920, 200)).y(), 12);
}

TEST_F(NotesPanelTest, TypingIsSavedAfterAPauseAndBlankNotesRemoveTheFile) {
    panel.toggle(a);
    ASSERT_TRUE(panel.isShown());
    QTest::keyClicks(text(), "first idea");
    EXPECT_FALSE(fs::exists(a / "notes.md"));  // not while typing
    EXPECT_TRUE(fileHolds(a, "first idea"));
    text()->selectAll();
    QTest::keyClick(text(), Qt::Key_Delete);
    EXPECT_TRUE(testbus::waitUntil([&] { return !fs::exists(a / "notes.md"); }, std::chrono::seconds(5)));
}

TEST_F(NotesPanelTest, TogglingHidesSwitchesAndKeepsTheText) {
    root.write("b/notes.md", "b's notes");
    panel.toggle(a);
    QTest::keyClicks(text(), "for a");
    panel.toggle(a);  // hides, saving at once
    EXPECT_FALSE(panel.isShown());
    EXPECT_TRUE(fileHolds(a, "for a"));
    panel.toggle(a);  // shown again, not read again
    EXPECT_EQ(text()->toPlainText(), "for a");
    QTest::keyClicks(text(), " more");
    panel.toggle(b);  // the old notes are saved first, then b's are shown
    EXPECT_TRUE(panel.isShown());
    EXPECT_EQ(text()->toPlainText(), "b's notes");
    EXPECT_TRUE(fileHolds(a, "for a more"));

    panel.finish();
    EXPECT_FALSE(panel.isShown());
    EXPECT_EQ(text()->toPlainText(), "");
    EXPECT_FALSE(panel.folder());
    EXPECT_TRUE(fileHolds(b, "b's notes"));
}

TEST_F(NotesPanelTest, KeysMarkCloseAndEdit) {
    panel.toggle(a);
    QTest::keyClicks(text(), "abc");
    QTest::keyClick(text(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(text()->toPlainText(), "abc");  // no line break
    QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(text()->toPlainText(), "abc");
    QTest::keyClick(text(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text()->toPlainText(), "abc");
    QTest::keyClick(text(), Qt::Key_Escape);
    EXPECT_FALSE(panel.isShown());
    EXPECT_TRUE(fileHolds(a, "abc"));
    panel.toggle(a);
    EXPECT_EQ(text()->toPlainText(), "abc");
    panel.window()->close();
    EXPECT_FALSE(panel.isShown());
}

TEST(NotesPanelFullDisk, NotesThatCouldNotBeWrittenReopenAsTypedAndAreWrittenOnceThereIsRoom) {
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;  // what waits is also kept in the data folder
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    WritersEnd writersEnd;
    MeetingNotesPanel panel;
    panel.toggle(meeting);
    disk.fill();
    QTest::keyClicks(panel.window()->text(), "typed on a full disk");
    panel.finish();  // the end of the recording: the window is emptied
    // The write was refused: the notes wait, and are tried again.
    ASSERT_TRUE(testbus::waitUntil([&] { return panel.retryPause().has_value(); }));
    EXPECT_TRUE(panel.waiting());
    EXPECT_FALSE(fs::exists(meeting / "notes.md"));
    // Shown again, the notes are what was typed, not what the disk holds.
    panel.toggle(meeting);
    EXPECT_EQ(panel.window()->text()->toPlainText(), "typed on a full disk");
    disk.release();
    panel.finish();
    EXPECT_TRUE(testbus::waitUntil([&] { return !panel.waiting(); }));
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "typed on a full disk");
}

// Typed on a full disk, the notes reach it once there is room, without
// another keystroke: the panel retries by itself, a little less often after
// each failure, and not at all once nothing waits.
TEST(NotesPanelFullDisk, NotesTypedOnAFullDiskAreWrittenWhenRoomReturnsWithoutAnotherKeystroke) {
    testsupport::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempHome home;  // what waits is also kept in the data folder
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    // Posted by the writer's thread.
    std::mutex noticesMutex;
    std::vector<scribwell::UserNotice> notices;
    scribwell::UserNoticeRoute route([&](const scribwell::UserNotice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n);
    });
    auto told = [&] {
        std::lock_guard lock(noticesMutex);
        return notices;
    };
    WritersEnd writersEnd;
    MeetingNotesPanel panel;
    EXPECT_EQ(panel.retryPause(), std::nullopt);
    panel.toggle(meeting);
    disk.fill();
    QTest::keyClicks(panel.window()->text(), "typed on a full disk");
    ASSERT_TRUE(testbus::waitUntil([&] { return panel.retryPause().has_value(); }));
    EXPECT_TRUE(panel.waiting());
    EXPECT_EQ(panel.retryPause(), MeetingNotesPanel::firstRetryMilliseconds);
    ASSERT_TRUE(testbus::waitUntil([&] { return panel.retryPause() > MeetingNotesPanel::firstRetryMilliseconds; }));
    EXPECT_FALSE(fs::exists(meeting / "notes.md"));
    ASSERT_EQ(told().size(), 1u);  // told once, however often it is tried
    EXPECT_NE(told()[0].body.find("tries again until they are written"), std::string::npos) << told()[0].body;

    disk.release();
    EXPECT_TRUE(testbus::waitUntil([&] { return testsupport::readText(meeting / "notes.md") == "typed on a full disk"; },
                                   std::chrono::milliseconds(2 * MeetingNotesPanel::lastRetryMilliseconds + 2000)));
    EXPECT_TRUE(testbus::waitUntil([&] { return !panel.waiting() && !panel.retryPause(); }));
    EXPECT_EQ(told().size(), 1u);
}

// A quit while the meeting's disk does not answer (frozen, as fsfreeze
// does), the data folder on the same disk: the notes typed since the last
// write are kept at once in the runtime folder, which lives in memory, and
// the quit says so without waiting for the disk. Once the disk answers, the
// notes reach their meeting and no copy stays behind.
TEST(NotesPanelFrozenDisk, AQuitKeepsWhatTheDiskHasNotTakenWithoutWaitingForIt) {
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    testsupport::TempHome home(
        {{"XDG_DATA_HOME", (disk.path() / "data").string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
    const fs::path meeting = disk.path() / "meeting";
    const fs::path inRuntime = runtime / "scribwell" / "unsaved-notes.json";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    MeetingNotesPanel panel;
    panel.toggle(meeting);
    QTest::keyClicks(panel.window()->text(), "first");
    ASSERT_TRUE(testbus::waitUntil([&] { return testsupport::readText(meeting / "notes.md") == "first"; }));
    ASSERT_TRUE(testbus::waitUntil([&] { return !panel.waiting(); }));  // and its round is over
    QTest::keyClicks(panel.window()->text(), " and second");  // its autosave is still to come
    if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);

    // Should the quit wait for the disk, a watch thaws it after a minute:
    // the test then fails instead of hanging.
    std::mutex mutex;
    std::condition_variable returned;
    bool quitReturned = false, thawedByWatch = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (returned.wait_for(lock, std::chrono::seconds(60), [&] { return quitReturned; })) return;
        thawedByWatch = true;
        disk.thaw();
    });
    panel.beginQuit();
    EXPECT_FALSE(panel.isShown());
    EXPECT_TRUE(testbus::waitUntil([&] { return fs::exists(inRuntime); }));
    const auto said = panel.keepForNextStart(std::chrono::seconds(3));
    {
        std::lock_guard lock(mutex);
        quitReturned = true;
    }
    returned.notify_all();
    watch.join();
    ASSERT_FALSE(thawedByWatch) << "the quit waited for the frozen disk";
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "Notes for \u201cmeeting\u201d could not be written in time, as the disk did not answer; Vesk keeps "
                     "them in " + inRuntime.string() + " and writes them into the meeting when it starts next.");
    // The copy is what the next start writes into the meeting: the notes as
    // typed, over the notes they were typed over.
    const auto kept = scribwell::KeptNotes::load();
    EXPECT_EQ(kept.notes, (std::map<fs::path, std::string>{{meeting, "first and second"}}));
    EXPECT_EQ(kept.replaces, (std::map<fs::path, std::string>{{meeting, *scribwell::MeetingNotes::stateOf("first")}}));
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "first");

    disk.thaw();
    ASSERT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(60)));
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "first and second");
    EXPECT_TRUE(scribwell::KeptNotes::load().empty());
}

// Typing and a mark while the meeting's disk does not answer: the autosave
// and the mark go to the panel's writer, whose write the disk holds, and the
// window thread goes on (this test runs on it: a write there would hold the
// test). The stop and the quit take over what the writer holds and what
// waits for it: the copy kept for the next start has every word typed and
// the mark, and once the disk answers they are the meeting's.
TEST(NotesPanelFrozenDisk, TypingAndAMarkOnAFrozenDiskLeaveTheWindowFreeAndTheQuitTakesThemOver) {
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    testsupport::TempHome home(
        {{"XDG_DATA_HOME", (disk.path() / "data").string()}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
    const fs::path meeting = disk.path() / "meeting";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    MeetingNotesPanel panel;
    panel.toggle(meeting);
    QTest::keyClicks(panel.window()->text(), "first");
    ASSERT_TRUE(testbus::waitUntil([&] { return testsupport::readText(meeting / "notes.md") == "first"; }));
    ASSERT_TRUE(testbus::waitUntil([&] { return !panel.waiting(); }));
    if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);

    // Should anything here wait for the disk, a watch thaws it after a
    // minute: the test then fails instead of hanging.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, thawedByWatch = false;
    std::thread watch([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) return;
        thawedByWatch = true;
        disk.thaw();
    });
    QTest::keyClicks(panel.window()->text(), " and second");
    const bool held = testbus::waitUntil([] { return testsupport::threadWaitsOnTheDisk("notes writer"); },
                                         std::chrono::seconds(30));
    panel.addMark(4000, meeting);
    QTest::keyClicks(panel.window()->text(), " and third");
    panel.finish();  // the recording stops
    panel.beginQuit();
    const auto said = panel.keepForNextStart(std::chrono::seconds(3));
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watch.join();
    ASSERT_FALSE(thawedByWatch) << "the window thread waited for the frozen disk";
    ASSERT_TRUE(held) << "the autosave never reached the disk";
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("could not be written in time"), std::string::npos) << *said;
    const auto kept = scribwell::KeptNotes::load();
    EXPECT_EQ(kept.notes, (std::map<fs::path, std::string>{{meeting, "first and second and third"}}));
    EXPECT_EQ(kept.marks, (std::map<fs::path, std::vector<int64_t>>{{meeting, {4000}}}));

    disk.thaw();
    ASSERT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(60)));
    EXPECT_EQ(testsupport::readText(meeting / "notes.md"), "first and second and third");
    EXPECT_EQ(scribwell::MeetingNotes::readMarks(meeting), (std::vector<int64_t>{4000}));
    EXPECT_TRUE(scribwell::KeptNotes::load().empty());
}

// At start the kept notes go into their meeting on the writer; what waits
// for that (the recovery of interrupted recordings) follows on the window
// thread once they are there, and not at all once the quit began.
TEST(NotesPanelStart, WhatFollowsTheTakeBackRunsOnceTheKeptNotesAreInTheirMeeting) {
    testsupport::TempHome home;
    testsupport::TempDir root;
    const fs::path meeting = root / "meeting";
    testsupport::makeMeetingFolder(meeting);
    scribwell::UserNoticeRoute quiet([](const scribwell::UserNotice&) {});
    scribwell::KeptNotes kept;
    kept.notes[meeting] = "kept at the last quit";
    ASSERT_TRUE(kept.store().file);
    WritersEnd writersEnd;
    MeetingNotesPanel panel;
    std::optional<std::string> whenFollowed;
    panel.takeBackKept([&] { whenFollowed = testsupport::readText(meeting / "notes.md"); });
    ASSERT_TRUE(testbus::waitUntil([&] { return whenFollowed.has_value(); }));
    EXPECT_EQ(*whenFollowed, "kept at the last quit");

    MeetingNotesPanel quitting;
    bool followed = false;
    quitting.beginQuit();
    quitting.takeBackKept([&] { followed = true; });
    EXPECT_EQ(quitting.keepForNextStart(std::chrono::seconds(30)), std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_FALSE(followed);
}

TEST_F(NotesPanelTest, UnreadableNotesOpenEmptyAndAreKeptAside) {
    root.write("a/notes.md", "\xFF\xFE old");
    panel.toggle(a);
    EXPECT_EQ(text()->toPlainText(), "");
    panel.toggle(a);  // closing saves the empty notes
    EXPECT_TRUE(testbus::waitUntil([&] { return !fs::exists(a / "notes.md"); }));
    EXPECT_EQ(testsupport::readText(a / "notes.md.unreadable"), "\xFF\xFE old");
}

// The shape of the service the application controller asks for.
class NotesService {
public:
    virtual ~NotesService() = default;
    std::function<void()> onMark, onHotkeyPress, onMarkKeyChange;
    virtual void addMark(int64_t milliseconds, const fs::path& session) = 0;
    virtual void toggle(const fs::path& session, const std::optional<QRect>& beside,
                        const std::optional<QRect>& screen) = 0;
    virtual void finish() = 0;
    virtual bool startHotkey() = 0;
    virtual void releaseHotkey() = 0;
    virtual scribwell::MarkKeyReach markKey() const = 0;
    virtual void takeBackKept(std::function<void()> then) {
        if (then) then();
    }
    virtual void beginQuit() {}
    virtual std::optional<std::string> keepForNextStart(std::chrono::milliseconds) { return std::nullopt; }
};

TEST_F(NotesPanelTest, TheControllersServiceReachesThePanelTheKeyAndTheMarks) {
    auto adapter = std::make_unique<scribwell::MeetingNotesAdapter<NotesService>>();
    NotesService& service = *adapter;
    int fromPanel = 0, fromKey = 0;
    service.onMark = [&] { ++fromPanel; };
    service.onHotkeyPress = [&] { ++fromKey; };

    service.addMark(5000, a);
    service.addMark(1200, a);
    EXPECT_TRUE(testbus::waitUntil(
        [&] { return scribwell::MeetingNotes::readMarks(a) == std::vector<int64_t>{1200, 5000}; }));

    service.toggle(a, QRect(1500, 500, 200, 40), QRect(0, 0, 1920, 1080));
    ASSERT_TRUE(adapter->panel().isShown());
    auto* typed = adapter->panel().window()->text();
    QTest::keyClicks(typed, "decided");
    QTest::keyClick(typed, Qt::Key_Return, Qt::ControlModifier);
    adapter->hotkey().onPress();
    EXPECT_EQ(fromPanel, 1);
    EXPECT_EQ(fromKey, 1);

    service.finish();
    EXPECT_FALSE(adapter->panel().isShown());
    EXPECT_TRUE(fileHolds(a, "decided"));
}

TEST_F(NotesPanelTest, TheHintNamesTheMarkKeyOnlyWhereItMarks) {
    using scribwell::InterfaceLanguage;
    using scribwell::MarkKeyReach;
    struct Case {
        MarkKeyReach reach;
        InterfaceLanguage language;
        std::string hint;
    };
    const Case cases[] = {
        {MarkKeyReach::works, InterfaceLanguage::english,
         "The summary takes these as what mattered. Ctrl+Return or Ctrl+Alt+M marks the moment."},
        {MarkKeyReach::notRegistered, InterfaceLanguage::english,
         "The summary takes these as what mattered. Ctrl+Return marks the moment."},
        {MarkKeyReach::unavailable, InterfaceLanguage::english,
         "The summary takes these as what mattered. Ctrl+Return marks the moment. This desktop lets no program have "
         "a key that works in every window, so there is no mark key here."},
        {MarkKeyReach::notRegistered, InterfaceLanguage::russian,
         "Саммари учтёт их как самое важное. Ctrl+Return ставит пометку."},
        {MarkKeyReach::unavailable, InterfaceLanguage::russian,
         "Саммари учтёт их как самое важное. Ctrl+Return ставит пометку. Этот рабочий стол не даёт программам "
         "клавиш, работающих во всех окнах, поэтому клавиши пометки здесь нет."},
    };
    for (const auto& c : cases) {
        scribwell::interface_language::Scope language(c.language);
        // Told before the window is built, and while it shows.
        MeetingNotesPanel fresh;
        fresh.setMarkKey(c.reach);
        fresh.toggle(a);
        EXPECT_EQ(fresh.window()->hintLabel()->text().toStdString(), c.hint);
        fresh.setMarkKey(MarkKeyReach::works);
        fresh.setMarkKey(c.reach);
        EXPECT_EQ(fresh.window()->hintLabel()->text().toStdString(), c.hint);
        if (c.reach == MarkKeyReach::unavailable && c.language == InterfaceLanguage::english)
            screenshots::checkBothLooks(fresh.window(), QStringLiteral("meeting-notes-panel-no-mark-key"));
        fresh.finish();
    }
}

TEST_F(NotesPanelTest, ThePanelWithNotesLaysOutTidily) {
    root.write("a/notes.md", "Ask about the pricing of the enterprise plan.\n\nAnna: deck by Friday.");
    panel.toggle(a);
    screenshots::checkBothLooks(panel.window(), QStringLiteral("meeting-notes-panel"));
}

}  // namespace
