// A meeting whose stop waits for room on a full disk, its audio held in
// memory by the copy that recorded it (this test's own process), as the
// recordings window lists it: an entry of its own that says so, offering
// nothing that needs its files, and the normal entry once it is written.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTextBrowser>
#include <fstream>

#include "Fixtures.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/BeginningFolder.h"
#include "scribwell/core/Sessions/RecordingManifest.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskPopUp.h"
#include "scribwell/windows/RecordingsWindow/ChatPane.h"
#include "scribwell/windows/RecordingsWindow/MeetingDetailActions.h"
#include "scribwell/windows/RecordingsWindow/MeetingRules.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
namespace fs = std::filesystem;

namespace {

constexpr const char* waitingName = "2025.03.04-1100 weekly";

struct WaitingLibrary {
    testsupport::TempHome home;
    interface_language::Scope english{InterfaceLanguage::english};
    fs::path root = home.path() / "Recordings";
    fs::path dir = root / waitingName;
    std::unique_ptr<RecordingsWindow> window;
    std::vector<std::string> said;

    // `phase`: where the recording of this process stands.
    explicit WaitingLibrary(bool withAnother, const std::string& phase = "waiting") {
        fixtures::soundServer();
        fs::create_directories(dir);
        home.write(".config/vesk-scribwell/config.json", R"({"offline_echo_cancellation": false})");
        if (withAnother)
            fixtures::write(root, {"2025.03.04-0900 standup", "Stand-up", fixtures::localTime(0, 9, 0), 900});
        writeManifest(phase);
        fixtures::track(dir / "mic.caf", 3, 440);
    }
    // The manifest naming this process as the copy holding the audio,
    // replaced whole as the recorder replaces it. Once the stop waits, its
    // record waits in the manifest.
    void writeManifest(const std::string& phase) {
        auto manifest = RecordingManifest::thisOwner();
        manifest["phase"] = phase;
        manifest["files"] = RecordingManifest::trackFiles();
        manifest["title"] = "Weekly sync";
        manifest["started"] = fixtures::localTime(0, 11, 0);
        if (phase == "waiting")
            manifest["meta"] = {{"title", "Weekly sync"},
                                {"started", fixtures::localTime(0, 11, 0)},
                                {"duration_seconds", 1500},
                                {"trigger", "manual"},
                                {"files", RecordingManifest::trackFiles()}};
        const fs::path temporary = dir / ".recording.json.new";
        std::ofstream(temporary) << manifest.dump();
        fs::rename(temporary, dir / RecordingManifest::name);
    }
    ~WaitingLibrary() { window.reset(); }

    void show() {
        window = std::make_unique<RecordingsWindow>(root);
        window->panel->resize(1240, 780);
        window->alert = [this](const QString&, const QString& text) { said.push_back(text.toStdString()); };
        window->panel->show();
        ASSERT_TRUE(scanned());
    }
    bool scanned() {
        auto* actions = window->findChild<MeetingDetailActions*>();
        return testbus::waitUntil([&] { return window->scanning == 0 && (!actions || actions->idle()); },
                                  std::chrono::seconds(20));
    }
    std::optional<RecordingsWindow::Item> listed() const {
        for (const auto& item : window->items)
            if (item.dir == dir) return item;
        return std::nullopt;
    }
    void open() {
        const auto item = listed();
        ASSERT_TRUE(item) << "not in the list";
        window->open(*item);
    }
    std::vector<std::string> rowStatuses() const {
        std::vector<std::string> out;
        for (auto* label : window->panel->findChildren<QLabel*>(QStringLiteral("recordings.list.status")))
            out.push_back(label->text().toStdString());
        return out;
    }
    std::string notice() const {
        return window->notice->isVisibleTo(window->panel) ? window->notice->text().toStdString() : "";
    }
};

}  // namespace

// Alone in the library, the waiting meeting is its one entry: the window
// never says "No recordings yet" while a meeting waits to be written.
TEST(UnwrittenMeeting, AloneItIsTheLibrarysEntryNotAnEmptyList) {
    WaitingLibrary library(false);
    library.show();
    ASSERT_EQ(library.window->items.size(), 1u);
    const auto item = library.listed();
    ASSERT_TRUE(item && item->unwritten);
    EXPECT_FALSE(item->unwritten->recording);
    EXPECT_EQ(item->title, "Weekly sync");
    EXPECT_EQ(library.window->detailTitle->text(), "Weekly sync");
    EXPECT_NE(library.window->detailTitle->text(), "No recordings yet");
    EXPECT_EQ(library.rowStatuses(), std::vector<std::string>{"Waiting for room on the disk · held in memory"});
    library.window->showSection(RecordingsWindow::Section::home);
    screenshots::checkBothLooks(library.window->panel, QStringLiteral("recordings-home-waits-for-room"));
}

TEST(UnwrittenMeeting, ItSaysItWaitsOffersNothingOfItsFilesAndBecomesTheMeetingOnceWritten) {
    WaitingLibrary library(true, "recording");
    library.show();
    // Being recorded, it is not listed yet.
    ASSERT_EQ(library.window->items.size(), 1u);
    // Its stop waits for room: its folder says so, and the window lists it
    // by itself, among the others, newest first, with its state in the row.
    library.writeManifest("waiting");
    ASSERT_TRUE(testbus::waitUntil([&] { return library.listed().has_value() && library.window->scanning == 0; },
                                   std::chrono::seconds(20)));
    ASSERT_TRUE(library.scanned());
    ASSERT_EQ(library.window->items.size(), 2u);
    EXPECT_EQ(library.window->items[0].dir, library.dir);
    EXPECT_EQ(library.rowStatuses().front(), "Waiting for room on the disk · held in memory");

    library.open();
    auto& w = *library.window;
    const auto item = library.listed();
    ASSERT_TRUE(item);
    // Its page says what holds it and what to do.
    EXPECT_EQ(library.notice(), RecordingLines::unwrittenNotice(*item->unwritten));
    EXPECT_NE(library.notice().find("kept in memory"), std::string::npos);
    EXPECT_NE(library.notice().find("keep Vesk running"), std::string::npos);
    // Nothing that needs its files: no player on its partial track, no
    // chat, no filing, and of the buttons only its folder.
    EXPECT_FALSE(w.player->hasPlayer() || w.player->isLoading());
    EXPECT_FALSE(w.player->isVisibleTo(w.panel));
    EXPECT_FALSE(w.noAudioNote->isVisibleTo(w.panel));
    EXPECT_FALSE(w.recordingChat->isEnabled());
    EXPECT_FALSE(w.projectPicker->isEnabled());
    for (VeskButton* button : {w.finishButton, w.retranscribeButton, w.openTranscriptButton, w.deleteButton,
                               w.rebuildButton, w.replaceWordButton, w.shareButton, w.editSummaryButton})
        EXPECT_FALSE(button->isEnabled()) << button->title().toStdString();
    EXPECT_TRUE(w.openFolderButton->isEnabled());
    EXPECT_EQ(w.busyLabel->text().toStdString(), MeetingRules::notWrittenYet(*item));
    screenshots::checkBothLooks(w.panel, QStringLiteral("recordings-meeting-waits-for-room"));

    // Filing it (the list's menu, a drop on a folder) is refused with a
    // word, and writes nothing into its folder.
    w.fileMeeting(*item, std::string("Work"));
    EXPECT_EQ(library.said, std::vector<std::string>{MeetingRules::notWrittenYet(*item)});
    EXPECT_FALSE(fs::exists(library.dir / "meta.json"));

    // The disk takes it: its record arrives whole and the manifest goes, as
    // the recorder writes them. The window sees its folder change and lists
    // the normal meeting, with its audio to play.
    const testsupport::TempDir staging;
    fixtures::write(staging.path(), {waitingName, "Weekly sync", fixtures::localTime(0, 11, 0), 1500, std::nullopt,
                                     false, 2, false});
    fs::rename(staging.path() / waitingName / "meta.json", library.dir / "meta.json");
    fs::remove(library.dir / RecordingManifest::name);
    ASSERT_TRUE(testbus::waitUntil([&] {
        const auto now = library.listed();
        return now && !now->unwritten && w.scanning == 0;
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(library.scanned());
    const auto written = library.listed();
    ASSERT_TRUE(written);
    EXPECT_EQ(RecordingLines::statusLine(*written, false), "Waiting to be transcribed");
    EXPECT_EQ(library.rowStatuses().front(), "Waiting to be transcribed");
    EXPECT_EQ(library.notice().find("kept in memory"), std::string::npos);
    EXPECT_TRUE(w.recordingChat->isEnabled());
    EXPECT_TRUE(w.projectPicker->isEnabled());
    EXPECT_TRUE(w.deleteButton->isEnabled());
    if (fixtures::soundServer()) {
        ASSERT_TRUE(testbus::waitUntil([&] { return !w.player->isLoading(); }, std::chrono::seconds(15)));
        EXPECT_TRUE(w.player->hasPlayer());
    }
}

// A start whose folder the full disk keeps its first files out of: this
// process holds the folder it made, and the window lists it as a recording
// whose audio waits in memory, by its folder's name.
TEST(UnwrittenMeeting, AStartThatWaitsForRoomIsListedAsARecordingHeldInMemory) {
    testsupport::TempHome home;
    interface_language::Scope english{InterfaceLanguage::english};
    const fs::path root = home.path() / "Recordings";
    fs::create_directories(root);
    const std::string name = "2025.03.04-1200";
    auto held = BeginningFolder::held();
    ASSERT_EQ(held.make(platform::OpenFolder(root), name), 0);

    RecordingsWindow window(root);
    ASSERT_TRUE(testbus::waitUntil([&] { return window.scanning == 0 && !window.items.empty(); }, std::chrono::seconds(20)));
    ASSERT_EQ(window.items.size(), 1u);
    const auto& item = window.items[0];
    ASSERT_TRUE(item.unwritten);
    EXPECT_TRUE(item.unwritten->recording);
    EXPECT_EQ(item.name, name);
    EXPECT_EQ(RecordingLines::statusLine(item, false), "Recording · held in memory until the disk has room");
    EXPECT_EQ(RecordingLines::noticeLine(item), RecordingLines::unwrittenNotice(*item.unwritten));
    EXPECT_EQ(window.detailTitle->text().toStdString(), name);
}
