#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/AppMenuButton.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskToggle.h"
#include "scribwell/windows/Controls/WrappingLabel.h"
#include "scribwell/windows/ImportViews/MediaImportStatusView.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingSurfaces/StatusWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using State = StatusWindow::State;
using Snapshot = LiveTranscript::Snapshot;
using Entry = LiveTranscript::Entry;
using Status = LiveTranscript::Status;

// The window system's way into Qt (exported by Qt Gui, not among its public
// headers): a state change told here reaches the window as the window
// manager's own does.
class QWindowSystemInterface {
public:
    class SynchronousDelivery;
    template <typename Delivery>
    static void handleWindowStateChanged(QWindow* window, Qt::WindowStates newState, int oldState = -1);
};

namespace {
void deliver() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The window manager minimises `window` (its title bar's button, its key).
void minimisedByTheDesktop(QWidget* window) {
    QWindowSystemInterface::handleWindowStateChanged<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle(), Qt::WindowMinimized);
}

// A window in a home of its own, so its remembered frame stays there.
struct Window {
    testsupport::TempHome home;
    ProcessingReport report;
    StatusWindow window{report};
    QWidget* panel() { return window.panel(); }
};

Entry said(LiveTranscript::Speaker who, const std::string& text, bool provisional = false) {
    return Entry::speech({who, text, 0, provisional});
}

Snapshot talk(int lines, bool recording) {
    Snapshot s;
    s.isRecording = recording;
    s.isEnabled = true;
    s.status.kind = recording ? Status::Kind::live : Status::Kind::idle;
    for (int i = 0; i < lines; ++i)
        s.entries.push_back(said(i % 2 ? LiveTranscript::Speaker::them : LiveTranscript::Speaker::you,
                                 "Line " + std::to_string(i) + " of what was said in the meeting."));
    return s;
}
}  // namespace

TEST(StatusWindow, OpensUnderTheTrayIconAndKeepsOnScreen) {
    QRect visible(0, 28, 1920, 1052);
    EXPECT_EQ(StatusWindow::origin(QSize(320, 284), QRect(1000, 0, 24, 28), visible), QPoint(1012 - 160, 34));
    EXPECT_EQ(StatusWindow::origin(QSize(320, 284), QRect(1900, 0, 24, 28), visible), QPoint(1920 - 320 - 8, 34));
    EXPECT_EQ(StatusWindow::origin(QSize(320, 284), QRect(0, 0, 24, 28), visible), QPoint(8, 34));
    // A panel at the bottom: the window stays 8 above the visible bottom.
    EXPECT_EQ(StatusWindow::origin(QSize(320, 900), QRect(1000, 1052, 24, 28), QRect(0, 0, 1920, 1052)),
              QPoint(852, 1052 - 8 - 900));
    // A screen narrower than the window: the right bound wins.
    EXPECT_EQ(StatusWindow::origin(QSize(320, 284), QRect(100, 0, 24, 28), QRect(0, 28, 300, 600)).x(), 300 - 320 - 8);
}

TEST(StatusWindow, ToggleOpensClosesAndLeavesWithFocusOnlyWhileIdle) {
    Window w;
    w.window.toggle(QRect(600, 0, 24, 28));
    EXPECT_TRUE(w.panel()->isVisible());
    EXPECT_TRUE(w.window.leavesWithFocus());
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(w.panel(), &deactivate);  // clicked elsewhere
    EXPECT_FALSE(w.panel()->isVisible());

    w.window.toggle(std::nullopt);
    w.window.update(State::recording, std::string("0:05"));
    QCoreApplication::sendEvent(w.panel(), &deactivate);
    EXPECT_TRUE(w.panel()->isVisible());  // recording: it stays
    if (w.panel()->isActiveWindow()) {
        w.window.toggle(std::nullopt);
        EXPECT_FALSE(w.panel()->isVisible());
    }
}

// The taskbar entry: the window rests minimised there while it is on; off,
// it leaves the taskbar, and a window minimised later goes away instead of
// taking an entry there. Brought up, it comes up as a window either way.
TEST(StatusWindow, KeepsATaskbarEntryOnlyWhileAskedTo) {
    Window w;
    auto resting = [&] { return w.panel()->isVisible() && w.panel()->isMinimized(); };
    w.window.setInTaskbar(true);
    EXPECT_TRUE(resting());
    w.window.setInTaskbar(false);
    EXPECT_FALSE(w.panel()->isVisible());
    w.window.orderFront(false);
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_FALSE(w.panel()->isMinimized());

    w.panel()->showMinimized();  // the Minimise key, or the desktop's own
    deliver();
    EXPECT_FALSE(w.panel()->isVisible());
    w.window.orderFront(false);
    EXPECT_TRUE(w.window.isVisible());

    // On again while it is hidden: it goes to the taskbar; minimised, it stays there.
    w.panel()->close();
    EXPECT_FALSE(w.panel()->isVisible());
    w.window.setInTaskbar(true);
    EXPECT_TRUE(resting());
    w.window.orderFront(false);
    w.panel()->showMinimized();
    deliver();
    EXPECT_TRUE(resting());
}

// Minimised by the desktop while it keeps no taskbar entry, also the moment
// after a second start brought it up: it goes away, and nothing brings it
// back behind the user's back.
TEST(StatusWindow, AMinimiseByTheDesktopRightAfterItCameUpPutsItAway) {
    Window w;
    w.window.setInTaskbar(false);
    w.window.orderFront(false);
    ASSERT_TRUE(w.window.isVisible());
    minimisedByTheDesktop(w.panel());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.panel()->isVisible(); }));
    deliver();
    EXPECT_FALSE(w.panel()->isVisible());
    w.window.orderFront(false);
    EXPECT_TRUE(w.window.isVisible());
}

TEST(StatusWindow, RemembersWhereItWas) {
    testsupport::TempHome home;
    ProcessingReport report;
    QRect where;
    {
        StatusWindow window(report);
        window.panel()->show();
        window.panel()->move(333, 222);
        where = window.panel()->geometry();
        window.orderOut();
    }
    StatusWindow again(report);
    EXPECT_EQ(again.panel()->geometry().topLeft(), where.topLeft());
}

// A frame remembered below the screen (its title bar alone on it) or beside
// it, on a screen since gone, comes back wholly on the screen; near the
// bottom edge, the window that grows for the live transcript moves up to
// stay on it.
TEST(StatusWindow, ComesBackOnTheScreenAndGrowsWithinIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto onScreen = [&](QWidget* panel) {
        const QMargins margins = panel->windowHandle() ? panel->windowHandle()->frameMargins() : QMargins();
        return area.contains(panel->geometry().marginsAdded(margins));
    };
    for (const QRect& saved : {QRect(area.x() + 33, area.bottom() - 19, 320, 373),
                               QRect(area.right() + 300, area.y() + 40, 320, 373)}) {
        testsupport::TempHome home;
        QSettings(QString::fromStdString((Config::configDir() / "windows.ini").string()), QSettings::IniFormat)
            .setValue(QStringLiteral("scribwell.status/frame"), saved);
        ProcessingReport report;
        StatusWindow window(report);
        window.orderFront(false);
        EXPECT_TRUE(testbus::waitUntil([&] { return onScreen(window.panel()); }))
            << window.panel()->frameGeometry().y() << " from " << saved.y();
    }

    Window w;
    w.window.orderFront(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return w.panel()->windowHandle()->isExposed(); }));
    const int frameHeight = w.panel()->frameGeometry().height();
    w.panel()->move(area.x() + 40, area.bottom() + 1 - frameHeight);
    ASSERT_TRUE(onScreen(w.panel()));
    w.window.updateLive(talk(2, true));
    EXPECT_GE(w.panel()->height(), StatusWindow::liveHeight);
    EXPECT_TRUE(onScreen(w.panel())) << w.panel()->frameGeometry().bottom() << " below " << area.bottom();
}

// A frame saved on a larger screen, wider than this one, comes back at the
// window's own width on the screen, not as wide as the screen; a width the
// user gave it that fits stays.
TEST(StatusWindow, AFrameWiderThanTheScreenComesBackAtItsOwnWidth) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& [saved, expected] : {std::pair(QRect(area.x() + 40, area.y() + 30, area.width() + 960, 300),
                                                    StatusWindow::width),
                                          std::pair(QRect(area.x() + 40, area.y() + 30, 400, 300), 400)}) {
        testsupport::TempHome home;
        QSettings(QString::fromStdString((Config::configDir() / "windows.ini").string()), QSettings::IniFormat)
            .setValue(QStringLiteral("scribwell.status/frame"), saved);
        ProcessingReport report;
        StatusWindow window(report);
        EXPECT_EQ(window.panel()->width(), expected) << saved.width();
        window.orderFront(false);
        ASSERT_TRUE(testbus::waitUntil([&] { return window.panel()->windowHandle()->isExposed(); }));
        EXPECT_EQ(window.panel()->width(), expected) << saved.width();
        const QMargins margins = window.panel()->windowHandle()->frameMargins();
        EXPECT_TRUE(area.contains(window.panel()->geometry().marginsAdded(margins)));
    }
}

TEST(StatusWindow, FollowsTheRecordingStateAndShrinksBackAfterIt) {
    Window w;
    int toggles = 0, pauses = 0, folders = 0, recordings = 0, imports = 0;
    std::vector<bool> live;
    w.window.onToggle = [&] { ++toggles; };
    w.window.onTogglePause = [&] { ++pauses; };
    w.window.onOpenFolder = [&] { ++folders; };
    w.window.onShowRecordings = [&] { ++recordings; };
    w.window.onChooseImport = [&] { ++imports; };
    w.window.onToggleLive = [&](bool on) { live.push_back(on); };
    w.panel()->show();
    deliver();
    EXPECT_EQ(w.window.stateLabel()->text(), "Ready to record");
    EXPECT_TRUE(w.window.timerRow()->isHidden());
    EXPECT_TRUE(w.window.pauseButton()->isHidden());

    w.window.update(State::recording, std::string("1:02:03"));
    EXPECT_EQ(w.window.stateLabel()->text(), "Recording");
    EXPECT_EQ(w.window.iconTint(), Brand::recording.on(w.panel()));
    EXPECT_EQ(w.window.timerLabel()->text(), "1:02:03");
    EXPECT_EQ(w.window.toggleButton()->text(), "Stop");
    EXPECT_EQ(w.window.toggleButton()->kind(), VeskButton::Kind::recording);
    EXPECT_FALSE(w.window.pauseButton()->isHidden());
    EXPECT_TRUE(w.window.meter()->isRunning());
    EXPECT_TRUE(w.window.hintLabel()->isHidden());
    w.window.updateSources(true, false);
    EXPECT_TRUE(w.window.micActive());
    EXPECT_TRUE(w.window.meter()->isActive());

    w.window.update(State::paused, std::string("1:02:04"));
    EXPECT_EQ(w.window.pauseButton()->text(), "Resume");
    EXPECT_TRUE(w.window.meter()->isPaused());
    EXPECT_FALSE(w.window.micActive());

    for (const char* name : {"status.toggle", "status.pause", "status.folder", "status.recordings", "choose-media-import"})
        QTest::mouseClick(w.panel()->findChild<QWidget*>(name), Qt::LeftButton);
    QTest::mouseClick(w.window.liveCheckbox(), Qt::LeftButton);
    EXPECT_EQ((std::vector<int>{toggles, pauses, folders, recordings, imports}), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(live, std::vector<bool>{true});

    w.panel()->resize(320, 400);
    w.window.update(State::idle, std::nullopt);
    EXPECT_TRUE(w.window.timerRow()->isHidden());
    EXPECT_TRUE(w.window.sources()->isHidden());
    EXPECT_FALSE(w.window.meter()->isRunning());
    EXPECT_FALSE(w.window.micActive());
    EXPECT_EQ(w.panel()->height(), std::max(284, w.window.fittingHeight()));
}

// A window that is not on screen (minimised into the taskbar, or hidden)
// draws neither the running time nor its meter; back on screen it shows the
// time of the moment and its meter moves again.
TEST(StatusWindow, OffScreenItDrawsNothingAndShowsTheTimeWhenBack) {
    Window w;
    w.window.setInTaskbar(true);
    ASSERT_TRUE(w.panel()->isMinimized());
    EXPECT_FALSE(w.window.isVisible());
    w.window.update(State::recording, std::string("0:01"));
    w.window.updateSources(true, true);
    EXPECT_EQ(w.window.timerLabel()->text(), "0:01");  // the state changed: drawn at once
    EXPECT_TRUE(w.window.meter()->isRunning());
    EXPECT_FALSE(w.window.meter()->isTicking());
    w.window.update(State::recording, std::string("0:02"));
    EXPECT_EQ(w.window.timerLabel()->text(), "0:01");

    w.window.orderFront(false);
    ASSERT_TRUE(w.window.isVisible());
    EXPECT_EQ(w.window.timerLabel()->text(), "0:02");
    EXPECT_TRUE(w.window.meter()->isTicking());
    w.window.update(State::recording, std::string("0:03"));
    EXPECT_EQ(w.window.timerLabel()->text(), "0:03");

    w.window.orderOut();
    EXPECT_FALSE(w.window.isVisible());
    EXPECT_FALSE(w.window.meter()->isTicking());
    w.window.update(State::recording, std::string("0:04"));
    w.window.setInTaskbar(false);  // hidden now, not minimised
    w.window.update(State::recording, std::string("0:05"));
    EXPECT_EQ(w.window.timerLabel()->text(), "0:03");
    w.window.orderFront(false);
    EXPECT_EQ(w.window.timerLabel()->text(), "0:05");
    EXPECT_TRUE(w.window.meter()->isTicking());
    w.window.update(State::idle, std::nullopt);
    EXPECT_FALSE(w.window.meter()->isTicking());
}

TEST(StatusWindow, HintTranscriptionLineAndConfigurationProblem) {
    Window w;
    w.panel()->show();
    w.window.updateAutoRecord(true, std::string("Zoom is in a call"));
    EXPECT_EQ(w.window.hintLabel()->text(), "Watching for calls");
    EXPECT_EQ(w.window.autoRecordCheckbox()->toolTip(), "Zoom is in a call");
    w.window.updateAutoRecord(false, std::string("Zoom is in a call"));
    EXPECT_EQ(w.window.autoRecordCheckbox()->toolTip(), "");
    EXPECT_EQ(w.window.hintLabel()->text(), "Records when you press");

    w.window.updateTranscription(std::string("Transcribing 2024-05-01 Standup"));
    EXPECT_EQ(w.window.hintLabel()->text(), "Transcribing 2024-05-01 Standup");  // idle: in the hint
    w.window.update(State::recording, std::string("0:01"));
    EXPECT_FALSE(w.window.transcriptionLabel()->isHidden());
    w.window.updateTranscription(std::string(""));
    EXPECT_EQ(w.window.transcribing(), std::nullopt);
    EXPECT_TRUE(w.window.transcriptionLabel()->isHidden());

    w.window.updateTranscription(std::string("Transcribing"));
    w.report.begin("/r/x", std::string("X"), 0);
    deliver();
    EXPECT_FALSE(w.window.processing()->isHidden());
    EXPECT_TRUE(w.window.transcriptionLabel()->isHidden());  // the processing line says enough
    w.report.end();
    deliver();

    int before = w.panel()->height();
    w.window.updateConfigProblem(std::string("config.json: \"summary.backend\" is not one of the choices"));
    EXPECT_FALSE(w.window.configProblemLabel()->isHidden());
    EXPECT_EQ(w.window.configProblemLabel()->palette().color(QPalette::WindowText), Brand::warning.on(w.panel()));
    EXPECT_GE(w.panel()->height(), before);
    int grown = w.panel()->height();
    w.window.updateConfigProblem(std::nullopt);
    EXPECT_TRUE(w.window.configProblemLabel()->isHidden());
    EXPECT_EQ(w.panel()->height(), grown);  // never shrinks for it
}

// A stopped recording waiting for room on a full disk is what the idle
// window says, with what to do, in place of "Ready to record"; while a
// recording runs the same words stand under it, and the window is ready
// again once the disk took everything.
TEST(StatusWindow, AWaitForRoomIsSaidInPlaceOfReady) {
    Window w;
    w.window.updateAutoRecord(true, std::nullopt);
    w.window.update(State::idle, std::nullopt);
    w.panel()->show();
    const QString full = QString::fromUtf8("The disk is full: the recording is kept in memory until some space is freed, "
                                           "then saved by itself. Keep Vesk running.");

    w.window.updateRoomWait(true);
    EXPECT_EQ(w.window.stateLabel()->text(), "Waiting for disk space");
    EXPECT_EQ(w.window.stateLabel()->palette().color(QPalette::WindowText), Brand::warning.on(w.panel()));
    EXPECT_EQ(w.window.hintLabel()->text(), full);
    EXPECT_FALSE(w.window.hintLabel()->isHidden());
    // A transcription meanwhile keeps its own line.
    w.window.updateTranscription(std::string("transcribing 2026.01.02-1000"));
    EXPECT_EQ(w.window.hintLabel()->text(), full);
    EXPECT_FALSE(w.window.transcriptionLabel()->isHidden());
    screenshots::checkBothLooks(w.panel(), "status-waits-for-room");
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        w.window.updateRoomWait(false);
        w.window.updateRoomWait(true);
        EXPECT_EQ(w.window.stateLabel()->text(), QString::fromUtf8("Ждёт места на диске"));
        screenshots::checkBothLooks(w.panel(), "status-waits-for-room-ru");
    }
    w.window.updateTranscription(std::nullopt);

    // Recording again: its own state, the wait still said under it.
    w.window.update(State::recording, std::string("0:01"));
    EXPECT_EQ(w.window.stateLabel()->text(), "Recording");
    EXPECT_FALSE(w.window.hintLabel()->isHidden());
    EXPECT_EQ(w.window.hintLabel()->text(), full);
    w.window.update(State::idle, std::nullopt);
    EXPECT_EQ(w.window.stateLabel()->text(), "Waiting for disk space");

    w.window.updateRoomWait(false);
    EXPECT_EQ(w.window.stateLabel()->text(), "Ready to record");
    EXPECT_EQ(w.window.stateLabel()->palette().color(QPalette::WindowText), Brand::ink.on(w.panel()));
    EXPECT_EQ(w.window.hintLabel()->text(), "Watching for calls");
}

TEST(StatusWindow, LiveSectionFollowsTheSnapshot) {
    Window w;
    w.panel()->show();
    Snapshot loading;
    loading.isRecording = true;
    loading.status.kind = Status::Kind::loading;
    w.window.updateLive(loading);
    EXPECT_EQ(w.window.liveStatus()->text(), QString("loading model\u2026"));
    EXPECT_TRUE(w.window.liveTextVisible());
    EXPECT_FALSE(w.window.liveSection()->isHidden());
    EXPECT_GE(w.panel()->height(), StatusWindow::liveHeight);

    Snapshot speech = talk(0, true);
    speech.entries.push_back(said(LiveTranscript::Speaker::you, "Hello there", true));
    speech.entries.push_back(Entry::resumed());
    w.window.updateLive(speech);
    QString text = w.window.liveText()->toPlainText();
    EXPECT_EQ(text, QString("You  Hello there\n\n\n\u2014 live transcript resumed \u2014"));  // no empty lines at the end
    QTextCursor c(w.window.liveText()->document());
    c.setPosition(6);
    EXPECT_EQ(c.charFormat().foreground().color(), Brand::sub.on(w.window.liveText()));
    speech.entries[0].block.isProvisional = false;
    w.window.updateLive(speech);
    c = QTextCursor(w.window.liveText()->document());
    c.setPosition(6);
    EXPECT_EQ(c.charFormat().foreground().color(), Brand::ink.on(w.window.liveText()));

    Snapshot failed = talk(0, true);
    failed.status = {Status::Kind::error, "the model could not be read"};
    w.window.updateLive(failed);
    EXPECT_EQ(w.window.liveStatus()->text(), QString("stopped \u2014 the model could not be read"));

    // The recording ends: the transcript hides, the window returns, "Show transcript" offers it.
    w.window.updateLive(talk(3, false));
    EXPECT_FALSE(w.window.liveTextVisible());
    EXPECT_FALSE(w.window.liveReveal()->isHidden());
    EXPECT_EQ(w.window.liveReveal()->text(), "Show transcript");
    EXPECT_LT(w.panel()->height(), StatusWindow::liveHeight) << w.window.fittingHeight() << " min " << w.panel()->minimumHeight() << " before " << w.window.heightBeforeLive().value_or(-1);
    QTest::mouseClick(w.window.liveReveal(), Qt::LeftButton);
    EXPECT_TRUE(w.window.liveTextVisible());
    EXPECT_EQ(w.window.liveReveal()->text(), "Hide");
    w.window.updateLive(talk(3, false));
    EXPECT_TRUE(w.window.liveTextVisible());  // stays revealed until the next recording

    Snapshot nothing;
    w.window.updateLive(nothing);
    EXPECT_TRUE(w.window.liveSection()->isHidden());
}

TEST(StatusWindow, ChangedSnapshotsShowExactlyWhatAFreshWindowShows) {
    Window w;
    Snapshot a = talk(6, true);
    a.entries.push_back(Entry::resumed());
    w.window.updateLive(a);
    Snapshot b = a;
    b.entries[2].block.text = "Changed in the middle";
    b.entries.back() = said(LiveTranscript::Speaker::them, "", true);  // an empty last line
    b.entries.push_back(said(LiveTranscript::Speaker::you, "and a new one", true));
    for (const Snapshot& s : {b, a, talk(2, true), b}) {
        w.window.updateLive(s);
        Window fresh;
        fresh.window.updateLive(s);
        EXPECT_EQ(w.window.liveText()->toPlainText(), fresh.window.liveText()->toPlainText());
        EXPECT_EQ(w.window.liveText()->toHtml().toStdString(), fresh.window.liveText()->toHtml().toStdString());
    }
}

TEST(StatusWindow, AReaderWhoScrolledUpIsNotPulledDown) {
    Window w;
    w.panel()->show();
    w.window.updateLive(talk(80, true));
    deliver();
    QScrollBar* bar = w.window.liveText()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());  // at the end: follows
    w.window.updateLive(talk(81, true));
    deliver();
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(bar->maximum() - 200);
    int kept = bar->value();
    w.window.updateLive(talk(82, true));
    deliver();
    EXPECT_EQ(bar->value(), kept);
}

TEST(StatusWindow, ATallWindowKeepsItsHeightAroundTheTranscript) {
    Window w;
    w.panel()->show();
    w.panel()->resize(320, 600);
    w.window.updateLive(talk(2, true));
    EXPECT_EQ(w.panel()->height(), 600);
    EXPECT_EQ(w.window.heightBeforeLive(), std::nullopt);
    w.window.updateLive(talk(2, false));
    EXPECT_EQ(w.panel()->height(), 600);
}

TEST(StatusWindow, TheImportLineTakesRoomOnlyWhileItShows) {
    Window w;
    int cancels = 0;
    w.window.onCancelImport = [&] { ++cancels; };
    w.panel()->show();
    int idle = w.window.fittingHeight();
    MediaImportStatusView& line = w.window.importStatus();
    EXPECT_TRUE(line.isHidden());
    MediaImportCoordinator::Update update;
    update.source = "/home/me/talk.m4a";
    update.index = 2;
    update.total = 5;
    update.stage = MediaImportCoordinator::Update::Stage::normalizing;
    update.fraction = 0.25;
    line.update(update);
    EXPECT_FALSE(line.isHidden());
    EXPECT_EQ(line.label()->text().toStdString(), "Importing 2 of 5 · talk.m4a · converting");
    EXPECT_EQ(line.bar()->value(), 250);
    EXPECT_GT(w.window.fittingHeight(), idle);
    w.window.growToFitContent();
    EXPECT_GE(w.panel()->height(), w.window.fittingHeight());
    QTest::mouseClick(line.cancel(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    MediaImportCoordinator::Result cancelled;
    cancelled.cancelled = true;
    line.finish(cancelled);
    EXPECT_EQ(line.label()->text(), "Import cancelled");
    EXPECT_TRUE(line.bar()->isHidden());
    EXPECT_TRUE(line.cancel()->isHidden());
    line.show(std::nullopt, false);  // no note while a result shows: unchanged
    EXPECT_FALSE(line.isHidden());
    line.show(std::string("Phone inbox: 2 files waiting to download"), true);
    EXPECT_TRUE(line.bar()->maximum() == 0);  // busy
    line.show(std::nullopt, false);
    EXPECT_TRUE(line.isHidden());
    EXPECT_EQ(w.window.fittingHeight(), idle);
}

// The import line at the window's narrowest, in both languages: its text
// whole, on lines of its own above the bar and Cancel where it can't share
// theirs; a short result beside the bar on one line.
TEST(StatusWindow, AnImportLaysOutTidily) {
    for (const auto& [language, name, stage, finished] :
         {std::tuple(InterfaceLanguage::english, "status-import", "converting", "Imported 3 · 1 already here"),
          std::tuple(InterfaceLanguage::russian, "status-import-ru", "конвертация", "Импортировано: 3 · уже было: 1")}) {
        interface_language::Scope scope(language);
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        MediaImportStatusView& line = w.window.importStatus();
        MediaImportCoordinator::Update update;
        update.source = "/home/me/Quarterly planning with the sales team.m4a";
        update.index = 2;
        update.total = 5;
        update.stage = MediaImportCoordinator::Update::Stage::normalizing;
        update.fraction = 0.4;
        line.update(update);
        w.window.growToFitContent();
        screenshots::checkBothLooks(w.panel(), name);
        EXPECT_EQ(w.panel()->width(), StatusWindow::width);
        EXPECT_TRUE(line.label()->text().endsWith(QString::fromUtf8(stage))) << line.label()->text().toStdString();
        EXPECT_FALSE(line.sharesLineAt(line.width()));
        EXPECT_GE(line.label()->height(), line.label()->heightForWidth(line.label()->width()));
        EXPECT_LE(line.label()->geometry().bottom(), line.bar()->geometry().top());
        EXPECT_LE(line.cancel()->geometry().right(), line.width());

        MediaImportCoordinator::Result result;
        result.imported.assign(3, {"/home/me/a.m4a", "/home/me/Recordings/a"});
        result.duplicates.push_back({"/home/me/b.m4a", "/home/me/Recordings/b"});
        line.finish(result);
        w.window.growToFitContent();
        QApplication::processEvents();
        EXPECT_EQ(line.label()->text().toStdString(), finished);
        EXPECT_TRUE(line.sharesLineAt(line.width()));
        EXPECT_EQ(line.label()->geometry().top(), 0);
        EXPECT_LE(line.label()->geometry().right(), line.bar()->geometry().left());
        screenshots::checkBothLooks(w.panel(), QString::fromLatin1(name) + "-done");
    }
}

TEST(StatusWindow, TextsInRussian) {
    interface_language::Scope russian(InterfaceLanguage::russian);
    Window w;
    EXPECT_EQ(w.window.stateLabel()->text(), "Готово к записи");
    EXPECT_EQ(w.window.toggleButton()->text(), "Начать запись");
    w.window.update(State::paused, std::string("0:10"));
    EXPECT_EQ(w.window.pauseButton()->text(), "Продолжить");
    Snapshot over = talk(0, true);
    over.status.kind = Status::Kind::overloaded;
    w.window.updateLive(over);
    EXPECT_EQ(w.window.liveStatus()->text(), QString("остановлена \u2014 компьютер не успевает"));
}

// The window's own menu, in the header's corner: Settings…, About and Quit
// with the tray's keys, each calling its callback; without one its entry is
// greyed out.
TEST(StatusWindow, ItsOwnMenuReachesSettingsAboutAndQuit) {
    Window w;
    w.panel()->show();
    AppMenuButton* menu = w.window.appMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->toolTip(), "Settings, About and Quit");
    // Right of the state, inside the window's margins; the links keep their room.
    EXPECT_GT(menu->mapTo(w.panel(), QPoint(0, 0)).x(), w.window.stateLabel()->mapTo(w.panel(), QPoint(0, 0)).x());
    EXPECT_LE(menu->mapTo(w.panel(), QPoint(menu->width(), 0)).x(), w.panel()->width() - 16);
    EXPECT_LT(menu->mapTo(w.panel(), QPoint(0, menu->height())).y(), w.window.toggleButton()->mapTo(w.panel(), QPoint(0, 0)).y());
    EXPECT_FALSE(w.panel()->findChild<VeskButton*>("status.recordings")->titleCut());
    EXPECT_FALSE(w.panel()->findChild<VeskButton*>("choose-media-import")->titleCut());

    std::vector<std::string> fired;
    w.window.onShowSettings = [&] { fired.push_back("settings"); };
    w.window.onQuit = [&] { fired.push_back("quit"); };
    menu->click();
    ASSERT_TRUE(menu->menu()->isVisible());
    struct Row {
        std::string title, key;
        bool enabled;
    };
    std::vector<Row> rows;
    for (QAction* action : menu->menu()->actions())
        if (!action->isSeparator())
            rows.push_back({action->text().toStdString(), action->shortcut().toString().toStdString(), action->isEnabled()});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Settings…");
    EXPECT_EQ(rows[0].key, "Ctrl+,");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[1].title, "About Vesk");
    EXPECT_FALSE(rows[1].enabled);  // nothing to show it with
    EXPECT_EQ(rows[2].title, "Quit Vesk");
    EXPECT_EQ(rows[2].key, "Ctrl+Q");
    screenshots::saveBothLooks(menu->menu(), "status-menu", [&] { menu->menu()->adjustSize(); });
    menu->menu()->hide();
    menu->settingsItem()->trigger();
    menu->quitItem()->trigger();
    w.window.onShowAbout = [&] { fired.push_back("about"); };
    menu->prepareToShow();
    menu->aboutItem()->trigger();
    EXPECT_EQ(fired, (std::vector<std::string>{"settings", "quit", "about"}));
}

TEST(StatusWindow, EveryStateLaysOutTidilyInBothLanguages) {
    {
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        w.window.panel()->move(100, 100);
        screenshots::checkBothLooks(w.panel(), "status-idle");
    }
    {
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        w.window.update(State::recording, std::string("12:48"));
        w.window.updateSources(true, true);
        for (int i = 0; i < 6; ++i) w.window.meter()->step();
        Snapshot live = talk(0, true);
        live.entries = {said(LiveTranscript::Speaker::them, "So the release goes out on Thursday, right?"),
                        said(LiveTranscript::Speaker::you, "Yes, once the last review is done."),
                        said(LiveTranscript::Speaker::them, "Good. Then let's look at the numbers", true)};
        screenshots::checkBothLooks(w.panel(), "status-recording-live", [&] { w.window.updateLive(live); });
    }
    // Processing, with a problem in the configuration, in both languages:
    // every line whole, a long title cut after a whole word, its quotes kept.
    for (const auto& [language, name, heading] :
         {std::tuple(InterfaceLanguage::english, "status-processing", "Working on \u201cDesign review with the"),
          std::tuple(InterfaceLanguage::russian, "status-processing-ru", "Обрабатываю \u00abDesign review")}) {
        interface_language::Scope scope(language);
        Window w;
        w.window.updateAutoRecord(false, std::nullopt);
        w.report.begin("/r/2024-05-01 Design review", std::string("Design review with the whole product team"), 2,
                       std::chrono::system_clock::now() - std::chrono::seconds(90));
        w.report.plan({ProcessingProgress::Step::echo, ProcessingProgress::Step::speech, ProcessingProgress::Step::summary},
                      "/r/2024-05-01 Design review");
        w.report.step(ProcessingProgress::Step::echo, "/r/2024-05-01 Design review");
        w.report.fraction(0.95);
        deliver();
        w.window.updateConfigProblem(std::string("config.json: \"summary.backend\" is not one of the choices"));
        w.window.updateLive(talk(4, false));
        screenshots::checkBothLooks(w.panel(), name);
        for (auto* label : w.panel()->findChildren<TruncatingLabel*>()) {
            if (!label->isVisibleTo(w.panel()) || label == w.window.processing()->heading()) continue;
            EXPECT_FALSE(label->isTruncated()) << name << ": " << label->text().toStdString();
        }
        const QString shown = w.window.processing()->heading()->text();
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8(heading))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(localisedQString("\u2026\u201d", "\u2026\u00bb"))) << shown.toStdString();
        EXPECT_FALSE(static_cast<TruncatingLabel*>(w.window.processing()->heading())->isTruncated());
    }
    // Idle and recording, a long line of the queue shows whole: in the hint,
    // and under the time.
    for (const auto& [language, name, line] :
         {std::tuple(InterfaceLanguage::english, "status-queue", "transcription failed, tries again later · 2026.05.12-1030"),
          std::tuple(InterfaceLanguage::russian, "status-queue-ru",
                     "расшифровка не удалась, повторю позже · 2026.05.12-1030")}) {
        interface_language::Scope scope(language);
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        w.window.updateTranscription(std::string(line));
        screenshots::checkBothLooks(w.panel(), name);
        EXPECT_EQ(w.window.hintLabel()->text().toStdString(), line);
        w.window.update(State::recording, std::string("3:12"));
        screenshots::checkBothLooks(w.panel(), QString::fromLatin1(name) + "-recording");
        EXPECT_EQ(w.window.transcriptionLabel()->text().toStdString(), line);
        EXPECT_TRUE(w.window.transcriptionLabel()->isVisible());
    }
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        w.window.update(State::paused, std::string("1:02:03"));
        screenshots::checkBothLooks(w.panel(), "status-paused-ru");
    }
}

// The live transcript switched off during a recording: the switch says so,
// and no line under it repeats it; the transcript so far is kept; a refusal
// to switch it on says why; after the recording no line stays.
TEST(StatusWindow, ALiveTranscriptSwitchedOffSaysSo) {
    for (const auto& [language, name] : {std::tuple(InterfaceLanguage::english, "status-recording-live-off"),
                                         std::tuple(InterfaceLanguage::russian, "status-recording-live-off-ru")}) {
        interface_language::Scope scope(language);
        Window w;
        w.window.updateAutoRecord(true, std::nullopt);
        w.window.update(State::recording, std::string("0:42"));
        w.window.updateSources(true, true);
        Snapshot paused = talk(0, true);
        paused.isEnabled = false;
        paused.status.kind = Status::Kind::paused;
        screenshots::checkBothLooks(w.panel(), name, [&] { w.window.updateLive(paused); });
        EXPECT_FALSE(w.window.liveCheckbox()->isOn());
        EXPECT_EQ(w.window.liveStatus()->text().toStdString(), "");
        EXPECT_TRUE(w.window.liveStatus()->isHidden());
        EXPECT_TRUE(w.window.liveSection()->isHidden());
        EXPECT_FALSE(w.window.liveTextVisible());
    }

    Window w;
    w.window.updateAutoRecord(true, std::nullopt);
    w.window.update(State::recording, std::string("0:42"));
    // Switched off after some of the meeting was said: the transcript so far
    // stays.
    Snapshot kept = talk(2, true);
    kept.isEnabled = false;
    kept.status.kind = Status::Kind::paused;
    w.window.updateLive(kept);
    EXPECT_TRUE(w.window.liveStatus()->isHidden());
    EXPECT_TRUE(w.window.liveTextVisible());
    // No snapshot follows a change of look here: the transcript is drawn
    // again in the new look's ink all the same.
    screenshots::checkBothLooks(w.panel(), "status-recording-live-off-kept");
    auto& appearance = BrandAppearance::shared();
    const auto before = appearance.choice();
    for (const char* look : {"dark", "light"}) {
        appearance.apply(look);
        QTextCursor cursor(w.window.liveText()->document());
        cursor.movePosition(QTextCursor::End);
        EXPECT_EQ(cursor.charFormat().foreground().color(), Brand::ink.on(w.window.liveText())) << look;
    }
    appearance.apply(app_appearance::rawValue(before));

    // Switching it on without its model: why it stays off, not just that it is.
    const std::string missing = "no model here";
    w.window.liveUnavailable = [&] { return std::optional(missing); };
    QTest::mouseClick(w.window.liveCheckbox(), Qt::LeftButton);
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(), missing);
    w.window.updateLive(kept);
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(), missing);
    w.window.liveUnavailable = nullptr;

    // The recording is over: no line, only the way back to the transcript.
    w.window.update(State::idle, std::nullopt);
    Snapshot after = talk(2, false);
    after.isEnabled = false;
    w.window.updateLive(after);
    EXPECT_EQ(w.window.liveStatus()->text(), "");
    EXPECT_TRUE(w.window.liveStatus()->isHidden());
}

namespace {

// Without its model the live switch can't be turned on: it stays off, the
// owner is not asked to switch the setting, and the line under it says why;
// a recording whose live transcript finds no model doesn't show it on
// either. Once the model is there the switch works.
TEST(StatusWindow, TheLiveSwitchWithoutItsModelStaysOffAndSaysWhy) {
    Window w;
    std::optional<std::string> missing = UnpublishedModel::needs(UnpublishedModel::Which::liveTranscript);
    w.window.liveUnavailable = [&] { return missing; };
    std::vector<bool> asked;
    w.window.onToggleLive = [&](bool on) { asked.push_back(on); };
    w.window.updateAutoRecord(true, std::nullopt);
    w.panel()->show();

    QTest::mouseClick(w.window.liveCheckbox(), Qt::LeftButton);
    EXPECT_FALSE(w.window.liveCheckbox()->isOn());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(), *missing);
    EXPECT_FALSE(w.window.liveSection()->isHidden());
    // An idle snapshot leaves the reason in place.
    w.window.updateLive(talk(0, false));
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(), *missing);

    // Recording with the setting on but no model: the switch is off, and the
    // line says where the model would go.
    w.window.update(State::recording, std::string("0:05"));
    Snapshot none = talk(0, true);
    none.status.kind = Status::Kind::modelMissing;
    w.window.updateLive(none);
    EXPECT_FALSE(w.window.liveCheckbox()->isOn());
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(),
              UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript));
    w.window.update(State::idle, std::nullopt);

    // The model has come: the reason goes at the next snapshot, and the switch works.
    missing.reset();
    w.window.updateLive(talk(0, false));
    EXPECT_TRUE(w.window.liveSection()->isHidden());
    QTest::mouseClick(w.window.liveCheckbox(), Qt::LeftButton);
    EXPECT_TRUE(w.window.liveCheckbox()->isOn());
    EXPECT_EQ(asked, std::vector<bool>{true});
}

// The line a failed run of the queue leaves in the window, and the live row
// without its model.
TEST(StatusWindow, AFailedTranscriptionSaysWhyAndWhatToDo) {
    Window w;
    w.window.updateAutoRecord(true, std::nullopt);
    w.panel()->show();
    const int resting = w.panel()->height();
    EXPECT_TRUE(w.window.transcriptionTroubleLabel()->isHidden());

    w.window.updateTranscription(std::string("transcription failed · 2026.01.02-1000"));
    const std::string sentence =
        TranscriptionTrouble::of("whisper could not be prepared: the request to https://hub.example/m.bin failed: "
                                 "Couldn't resolve host name")
            .sentence();
    w.window.updateTranscriptionTrouble(sentence);
    EXPECT_FALSE(w.window.transcriptionTroubleLabel()->isHidden());
    EXPECT_EQ(w.window.transcriptionTroubleLabel()->text().toStdString(), sentence);
    // The whole sentence is shown: the window grows to hold its lines.
    EXPECT_GE(w.panel()->height(), resting);
    EXPECT_GE(w.window.fittingHeight(), w.window.transcriptionTroubleLabel()->heightForWidth(200));
    // And the live row says where the live model would go.
    Snapshot missing;
    missing.isEnabled = true;
    missing.status.kind = Status::Kind::modelMissing;
    w.window.updateLive(missing);
    EXPECT_EQ(w.window.liveStatus()->text().toStdString(),
              UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript));
    screenshots::saveBothLooks(w.panel(), "status-transcription-trouble");

    w.window.updateTranscriptionTrouble(std::nullopt);
    EXPECT_TRUE(w.window.transcriptionTroubleLabel()->isHidden());
}

}  // namespace
