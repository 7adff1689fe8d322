// The application controller in this process: the recording road on a
// private sound server and on recorders that capture nothing, the real
// transcription queue with a scripted engine, sweeps, the network and power
// watchers; windows and the import service are the fakes of ControllerFakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>
#include <sys/wait.h>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTextCursor>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "ControllerFakes.h"
#include "PrivateBus.h"
#include "Screenshots.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/ipc/DistributedNotifications.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "platform/power/SystemPower.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/app/App/Notifications.h"
#include "scribwell/commandline/RunningCopy/RecordRequest.h"
#include "scribwell/core/AutoRecord/AutoRecordController.h"
#include "scribwell/core/Config/UnpublishedModel.h"
#include "scribwell/core/LiveTranscript/LiveTranscriptionLanguage.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionModelStore.h"
#include "scribwell/core/Recording/RecordingSession.h"
#include "scribwell/core/Sessions/Transcript.h"
#include "scribwell/core/Setup/SetupState.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/UpdateBanner.h"
#include "scribwell/windows/DictationViews/DictationHistoryPage.h"
#include "tests/platform/power/FakeLogind.h"
#include "tests/scribwell/core/Recording/FakeRecorders.h"
#include "tests/scribwell/core/Transcription/SessionFixture.h"
#include "tests/support/PulseServer.h"
#include "tests/support/CalendarStamp.h"

namespace {
using namespace scribwell;
using namespace controllertest;
using nlohmann::json;
using Status = TranscriptionCoordinator::Status;

struct Notice {
    std::string title, body;
    std::optional<fs::path> opening;
    std::optional<std::string> replacing;
    bool brief = false;
};

// A network path that the test sets by hand.
struct HandPath final : platform::NetworkMonitor::PathSource {
    void start(std::function<void(bool)>) override {}
    void stop() override {}
};

// One controller's surroundings: a temporary home, fakes for the windows,
// and what the controller said and notified.
struct Harness {
    pipelinetest::TestHome home;
    FakeMenuBar* menu = nullptr;
    bool trayShown = true;
    FakeStatusWindow* window = nullptr;
    FakePill* pill = nullptr;
    FakeRecordingsWindow* library = nullptr;
    FakeSetupWindow* setup = nullptr;
    platform::NetworkMonitor* network = nullptr;
    std::vector<std::string> lines;
    std::vector<Notice> notices;
    std::shared_ptr<std::atomic<int>> sweeps = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<pipelinetest::ScriptedEngine> engine = std::make_shared<pipelinetest::ScriptedEngine>(
        "scripted", TranscriptionInput::perTrack,
        [](const fs::path&, int) { return std::vector<TranscriptSegment>{pipelinetest::line(0.1, 0.9, "hello there")}; });
    // The clock of the controller and of sessions made with fake recorders.
    std::shared_ptr<AppParts::Time> clock = std::make_shared<AppParts::Time>(std::chrono::system_clock::now());
    recordingtest::FakeMic* mic = nullptr;
    std::function<void(const std::optional<fs::path>&)> openNotification;
    std::function<void(const SettingsChange&)> applyChange;
    // The steps after every change of the configuration.
    std::function<void()> afterChange;

    explicit Harness(json config = {}) : home(withDefaults(std::move(config))) {}

    static json withDefaults(json config) {
        json base = {{"auto_record", {{"enabled", false}}},
                     {"offline_echo_cancellation", false},
                     {"speaker_names", {{"enabled", false}}},
                     {"summary", {{"enabled", false}}}};
        if (config.is_object()) base.merge_patch(config);
        return base;
    }

    void advance(double seconds) {
        *clock += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // `fakeRecorders`: sessions capture nothing and follow the hand clock.
    AppParts parts(bool fakeRecorders = true) {
        AppParts p;
        p.menuBar = [this](bool) {
            auto m = std::make_unique<FakeMenuBar>();
            m->tray = trayShown;
            menu = m.get();
            return m;
        };
        p.statusWindow = [this] {
            auto w = std::make_unique<FakeStatusWindow>();
            window = w.get();
            return w;
        };
        p.pill = [this] {
            auto w = std::make_unique<FakePill>();
            pill = w.get();
            return w;
        };
        p.recordingsWindow = [this](const fs::path& root) {
            auto w = std::make_unique<FakeRecordingsWindow>();
            w->root = root;
            library = w.get();
            return w;
        };
        if (fakeRecorders) {
            auto clockRef = clock;
            p.makeSession = [this, clockRef](const fs::path& root, const MeetingContext& context, RecordingTrigger trigger) {
                auto m = std::make_unique<recordingtest::FakeMic>();
                mic = m.get();
                return std::make_unique<RecordingSession>(root, context, trigger, std::move(m),
                                                          std::make_unique<recordingtest::FakeSystem>(),
                                                          RecordingSession::writeAtomically, [clockRef] { return *clockRef; });
            };
            p.now = [clockRef] { return *clockRef; };
        }
        auto engineRef = engine;
        p.transcription = [engineRef] {
            TranscriptionCoordinator::Options options;
            options.engine = engineRef;
            return std::make_unique<TranscriptionCoordinator>(options);
        };
        auto counter = sweeps;
        p.sweep = [counter](const fs::path&) { return ++*counter; };
        p.network = [this](std::function<void()> onReturn) {
            auto m = std::make_unique<platform::NetworkMonitor>(std::move(onReturn), std::make_unique<HandPath>());
            network = m.get();
            return m;
        };
        p.notify = [this](const std::string& t, const std::string& b, const std::optional<fs::path>& o,
                          const std::optional<std::string>& r, bool brief) { notices.push_back({t, b, o, r, brief}); };
        p.log = [this](const std::string& line) { lines.push_back(line); };
        p.installNotifications = [this](std::function<void(const std::optional<fs::path>&)> onOpen) {
            openNotification = std::move(onOpen);
        };
        p.settingsApplier = [this](std::function<void(const SettingsChange&)> apply, std::function<void()> always) {
            applyChange = std::move(apply);
            afterChange = std::move(always);
            return std::make_unique<AppParts::Lifetime>();
        };
        return p;
    }

    bool said(const std::string& prefix) const {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<fs::path> sessions() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(home.root()))
            if (e.is_directory()) out.push_back(e.path());
        return out;
    }
};

using pipelinetest::readJson;

// The running recording's folder, once its writer has made it, and the
// controller has heard so (the event loop turns meanwhile).
fs::path folderOf(AppController& controller) {
    auto made = std::make_shared<std::optional<fs::path>>();
    if (controller.session()) controller.session()->whenFolderMade([made](const fs::path& dir) { *made = dir; });
    EXPECT_TRUE(testbus::waitUntil([&] { return made->has_value(); })) << "no folder was made";
    return made->value_or(fs::path());
}

TEST(AppControllerTexts, formatsElapsedTimeFinishedLinesAndTranscriptionLines) {
    const std::pair<double, std::string> times[] = {{0, "0:00"},          {59.9, "0:59"},  {3599.99, "59:59"},
                                                   {3600, "1:00:00"},    {37230, "10:20:30"}};
    for (const auto& [seconds, text] : times) EXPECT_EQ(AppController::format(seconds), text) << seconds;

    EXPECT_EQ(AppController::finishedLine(std::string("Weekly sync"), 1250), "Weekly sync · 21 min · transcribing next");
    EXPECT_EQ(AppController::finishedLine(std::nullopt, 20), "1 min · transcribing next");
    EXPECT_EQ(AppController::finishedLine(std::nullopt, 29), "1 min · transcribing next");
    EXPECT_EQ(AppController::finishedLine(std::nullopt, 90), "2 min · transcribing next");
    EXPECT_EQ(AppController::finishedLine(std::string(""), 60), " · 1 min · transcribing next");

    EXPECT_EQ(AppController::transcriptionLine(Status::transcribing("2026.01.02-1000", 2)),
              "transcribing 2026.01.02-1000 · 2 queued");
    EXPECT_EQ(AppController::transcriptionLine(Status::transcribing("a", 0)), "transcribing a");
    // A failed run reads as its notice did: waiting, tried again, or given up.
    EXPECT_EQ(AppController::transcriptionLine(Status::failed("a", Status::Outcome::deferred)), "transcription is waiting · a");
    EXPECT_EQ(AppController::transcriptionLine(Status::failed("a", Status::Outcome::willRetry)),
              "transcription failed, tries again later · a");
    EXPECT_EQ(AppController::transcriptionLine(Status::failed("a", Status::Outcome::gaveUp)), "transcription gave up · a");
    EXPECT_EQ(AppController::transcriptionLine(Status::idle()), std::nullopt);
}

// An echo canceller a killed copy left loaded goes when the program starts,
// not only once it records again; a module that is not provably one of a
// copy that is gone stays.
TEST(AppControllerStart, theEchoCancellerOfAKilledCopyGoesWhenTheProgramStarts) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no sound server";
    testsupport::PulseServer server;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), living = std::to_string(::getpid());
    auto canceller = [&](const std::string& tag, const std::string& sink) {
        return server.loadModule("module-echo-cancel",
                                 "source_master=mic aec_method=null source_name=scribwell_echo_cancel." + tag + " sink_name=" + sink);
    };
    // Judged first (the server lists them in the order they were made): one
    // whose maker lives, and one whose sink is not named as ours are.
    const unsigned alive = canceller(living + ".9", "scribwell_echo_cancel_sink." + living + ".9");
    const unsigned foreign = canceller(dead + ".2", "users_own_sink");
    const unsigned leftover = canceller(dead + ".1", "scribwell_echo_cancel_sink." + dead + ".1");
    auto loaded = [&](unsigned module) {
        std::istringstream lines(server.pactl({"list", "short", "modules"}));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(std::to_string(module) + "\t", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(loaded(alive) && loaded(foreign) && loaded(leftover));
    {
        Harness h;
        AppController controller(h.home.root(), true, h.parts());
        EXPECT_TRUE(testbus::waitUntil([&] { return !loaded(leftover); }, std::chrono::seconds(20)));
    }
    EXPECT_TRUE(loaded(alive));
    EXPECT_TRUE(loaded(foreign));
    for (unsigned module : {alive, foreign}) server.pactl({"unload-module", std::to_string(module)});
}

TEST(AppControllerStart, aDesktopWithoutTrayIsToldOnceAndKeepsTheWindowUp) {
    for (bool shown : {true, false}) {
        Harness h;
        h.trayShown = shown;
        AppController controller(h.home.root(), true, h.parts());
        auto says = [](const std::string& text) { return text.find("AppIndicator") != std::string::npos; };
        EXPECT_EQ(std::count_if(h.lines.begin(), h.lines.end(), says), shown ? 0 : 1);
        EXPECT_EQ(std::count_if(h.notices.begin(), h.notices.end(), [&](const auto& n) { return says(n.body); }),
                  shown ? 0 : 1);
        EXPECT_EQ(h.window->visible, !shown);
    }
}

// Stands for the screen: the desktop's free area with the program's floating
// windows drawn where they are, for a picture of where the banner sits.
class Desk : public QWidget {
public:
    Desk(QRect area, std::vector<QWidget*> windows) : area_(area), windows_(std::move(windows)) {
        // A picture of the screen, not one of the program's windows: a banner
        // does not step aside for it.
        setWindowFlag(Qt::ToolTip);
        resize(area.size());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Brand::canvas.on(this));
        for (auto* window : windows_) window->render(&painter, window->geometry().topLeft() - area_.topLeft());
    }

private:
    QRect area_;
    std::vector<QWidget*> windows_;
};

TEST(AppControllerStart, withoutTrayOrNotificationServiceTheExplanationIsInTheBanner) {
    // The private bus has no notification service: the notice ends in the
    // program's own banner, in the corner, below a floating panel there.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setGeometry(area.right() - 300, area.top() + 4, 300, 60);
    panel.setAutoFillBackground(true);
    panel.show();
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    Harness h;
    h.trayShown = false;
    auto parts = h.parts();
    parts.notify = [&](const std::string& t, const std::string& b, const std::optional<fs::path>& o,
                       const std::optional<std::string>& r, bool brief) { notifications.post(t, b, o, r, brief); };
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_TRUE(testbus::waitUntil([&] { return banner.panel() && banner.panel()->isVisible(); },
                                   std::chrono::seconds(20)));
    auto* card = banner.panel();
    EXPECT_EQ(card->findChild<QLabel*>("update-banner.title")->text(), "This desktop shows no tray icons");
    const QString detail = card->findChild<QLabel*>("update-banner.detail")->text();
    // All of it, wrapped onto lines.
    EXPECT_GT(detail.count('\n'), 0);
    EXPECT_EQ(QString(detail).replace('\n', ' '),
              "Vesk keeps its window open. For the tray icon, turn on AppIndicator support (on GNOME, the AppIndicator "
              "extension) or start a panel with a system tray.");
    EXPECT_GT(card->height(), UpdateBanner::height);
    EXPECT_TRUE(card->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(card->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(card->geometry().right(), area.right() - 14);
    EXPECT_EQ(card->geometry().top(), panel.geometry().bottom() + 1 + 8);
    EXPECT_EQ(banner.lifetime(), 15.0);
    Desk desk(area, {&panel, card});
    screenshots::saveBothLooks(&desk, "notice-banner-no-tray", [&] { panel.setPalette(QPalette(Brand::ink.on(&panel))); });
    banner.close(0);
}

TEST(AppControllerRoad, recordsOnTheSoundServerAndHandsTheStoppedFolderToTranscription) {
    testsupport::PulseServer server;
    Harness h;
    AppController controller(h.home.root(), true, h.parts(false));

    // Requests from the command line: stop while idle and start while
    // recording change nothing.
    controller.handleRecordRequest(AppController::RecordAction::stop);
    EXPECT_EQ(controller.session(), nullptr);
    controller.handleRecordRequest(AppController::RecordAction::start);
    ASSERT_NE(controller.session(), nullptr) << (h.lines.empty() ? "" : h.lines.back());
    auto* session = controller.session();
    controller.handleRecordRequest(AppController::RecordAction::start);
    EXPECT_EQ(controller.session(), session);
    EXPECT_EQ(h.menu->state, SurfaceState::recording);
    EXPECT_EQ(h.menu->elapsed, "0:00");
    EXPECT_TRUE(h.pill->shown);
    // Said once its writer has made the folder, off the window thread.
    const auto dir = folderOf(controller);
    EXPECT_TRUE(h.said("● recording (manual) → " + dir.string()));
    // Written off the window thread, a moment after the start.
    EXPECT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / RecordingSession::manifestName); }));

    // A second on, the menu says so at its next tick.
    EXPECT_TRUE(testbus::waitUntil([&] {
        controller.tick();
        return h.menu->elapsed == "0:01";
    }));
    // A loaded machine can take a while to deliver the first block of each track.
    testbus::waitUntil([&] { return framesIn(dir / "mic.caf") > 0 && framesIn(dir / "system.caf") > 0; },
                       std::chrono::seconds(20));
    controller.handleRecordRequest(AppController::RecordAction::toggle);
    EXPECT_EQ(controller.session(), nullptr);
    // The stop's writes go on after it, off this thread.
    // The record is written first, then the manifest goes.
    EXPECT_TRUE(testbus::waitUntil(
        [&] { return fs::exists(dir / "meta.json") && !fs::exists(dir / RecordingSession::manifestName); },
        std::chrono::seconds(20)));
    EXPECT_TRUE(std::any_of(h.lines.begin(), h.lines.end(), [&](const std::string& line) {
        return line.rfind("○ stopped (manual) · 0:", 0) == 0 && line.ends_with(" · " + dir.string());
    })) << (h.lines.empty() ? "" : h.lines.back());
    EXPECT_EQ(h.menu->state, SurfaceState::idle);
    EXPECT_FALSE(h.pill->shown);
    EXPECT_TRUE(h.notices.empty());  // a manual recording announces neither start nor end
    EXPECT_FALSE(fs::exists(dir / RecordingSession::manifestName));
    EXPECT_EQ(readJson(dir / "meta.json")["stop_reason"], "manual");
    EXPECT_GT(framesIn(dir / "mic.caf"), 0);
    EXPECT_GT(framesIn(dir / "system.caf"), 0);

    // The folder goes to transcription once the live transcript has ended.
    ASSERT_TRUE(testbus::waitUntil([&] { return Transcript::read(dir).has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(Transcript::read(dir)->segments.at(0).text, "hello there");
}

// `record start` is answered once the microphone delivers: speakers that
// deliver nothing (their sink put to rest, as a sound card nobody listens to
// may be) hold only their own track, which begins once they deliver and
// stands at its own start.
TEST(AppControllerRoad, aStartIsAnsweredOnceTheMicrophoneDeliversWhateverTheSpeakersDo) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no sound server";
    testsupport::PulseServer server;
    server.pactl({"suspend-sink", "speakers", "1"});
    Harness h;
    AppController controller(h.home.root(), true, h.parts(false));
    controller.handleRecordRequest(AppController::RecordAction::start);
    ASSERT_NE(controller.session(), nullptr) << (h.lines.empty() ? "" : h.lines.back());
    bool answered = false;
    controller.answerOnceStarted([&] { answered = true; });
    ASSERT_TRUE(testbus::waitUntil([&] { return answered; }, std::chrono::seconds(20)));
    const auto answeredAt = std::chrono::system_clock::now();
    const auto dir = folderOf(controller);
    // Nothing from the speakers yet: their track holds no frame, or is not
    // even made (the answer waits for the microphone, never for the disk).
    EXPECT_LE(framesIn(dir / "system.caf"), 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return framesIn(dir / "mic.caf") > 0; }, std::chrono::seconds(20)));
    const auto wokenAt = std::chrono::system_clock::now();
    server.pactl({"suspend-sink", "speakers", "0"});
    ASSERT_TRUE(testbus::waitUntil([&] { return framesIn(dir / "system.caf") > 0; }, std::chrono::seconds(20)));
    controller.handleRecordRequest(AppController::RecordAction::stop);
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }, std::chrono::seconds(20)));
    const auto record = readJson(dir / "meta.json");
    // The microphone began by the answer; the speakers no earlier than they woke.
    const double lateBy = std::chrono::duration<double, std::milli>(wokenAt - answeredAt).count();
    EXPECT_EQ(record["start_offset_ms"].value("mic", -1), 0) << record.dump();
    EXPECT_GE(record["start_offset_ms"].value("system", -1), lateBy) << record.dump();
}

// A process that recorded and played many times ends cleanly: the recorders
// and the players sound through the program's own connection, the only one
// the process holds, and it ends in order (streams, then the connection)
// before anything static goes. Each run is a process of its own that starts
// and ends the controller, its recorders and a player several times, then
// ends as the application does.
TEST(AppControllerEnd, aProcessThatRecordedAndPlayedManyTimesEndsCleanly) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::PulseServer server;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        QProcess child;
        child.start(QStringLiteral(RECORDS_AND_PLAYS_THEN_ENDS), {QStringLiteral("3")});
        ASSERT_TRUE(child.waitForFinished(150000)) << child.readAllStandardError().toStdString();
        const std::string err = child.readAllStandardError().toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err;
        EXPECT_EQ(child.exitCode(), 0) << err;
    }
}

TEST(AppControllerRoad, aStartThatFailsSaysWhyAndLeavesNoFolder) {
    Harness h;
    {
        // The recordings root can't be made: it would sit inside a file. The
        // folder is made off the window thread, so the start is told a
        // moment later, as a recording that could not come up.
        std::ofstream(h.home.root().parent_path() / "a file") << "x";
        AppController controller(h.home.root().parent_path() / "a file" / "Recordings", true, h.parts(true));
        controller.startSession(RecordingTrigger::manual, {});
        ASSERT_TRUE(testbus::waitUntil([&] { return controller.session() == nullptr; }));
        ASSERT_TRUE(h.said("recording start failed: can't create the recordings folder "));
        ASSERT_EQ(h.notices.size(), 1u);
        EXPECT_EQ(h.notices[0].title, "Vesk — recording failed");
        EXPECT_EQ(h.notices[0].replacing, "recording-start-failed");
        EXPECT_EQ(h.menu->state, SurfaceState::idle);
    }
    // No sound server: the system track can't start and the folder goes.
    const char* previous = ::getenv("PULSE_SERVER");
    std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", ("unix:" + (h.home.root().parent_path() / "no-server").string()).c_str(), 1);
    {
        AppController controller(h.home.root(), true, h.parts(false));
        EXPECT_FALSE(controller.startSession(RecordingTrigger::manual, {}));
        EXPECT_TRUE(h.said("recording start failed: system audio: "));
        EXPECT_TRUE(testbus::waitUntil([&] { return h.sessions().empty(); }));  // taken away off the window thread
        EXPECT_FALSE(controller.holdsRecordingActivity());
    }
    if (previous)
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

TEST(AppControllerRoad, shortAutomaticRecordingsAreDiscardedOnlyForTheReasonsThatEndAMeeting) {
    struct Case {
        RecordingTrigger trigger;
        std::string reason;
        double elapsed;
        std::optional<std::string> discardLine;  // after the folder name
    };
    const Case cases[] = {
        {RecordingTrigger::micActivity, "call-ended", 40,
         ": 25s of meeting in 40s of recording is under the 45s minimum for an automatic recording"},
        {RecordingTrigger::calendar, "calendar-event-ended", 100,
         ": 40s of meeting in 100s of recording is under the 45s minimum for an automatic recording"},
        {RecordingTrigger::calendar, "calendar-event-ended", 105, std::nullopt},  // 45 is not below 45
        {RecordingTrigger::micActivity, "silence", 10,
         ": -1190s of meeting in 10s of recording is under the 45s minimum for an automatic recording"},
        {RecordingTrigger::micActivity, "call-ended", 60, std::nullopt},  // exactly the minimum
        {RecordingTrigger::micActivity, "app-quit", 1, std::nullopt},
        {RecordingTrigger::micActivity, "system-sleep", 1, std::nullopt},
        {RecordingTrigger::micActivity, "max-duration", 1, std::nullopt},
        {RecordingTrigger::micActivity, "manual", 1, std::nullopt},
        {RecordingTrigger::calendar, "anything else", 1, std::nullopt},
        {RecordingTrigger::manual, "call-ended", 1, std::nullopt},
    };
    Harness h(json{{"auto_record", {{"stop_delay_seconds", 15}, {"min_duration_seconds", 45}, {"silence_stop_minutes", 20}}},
                   {"transcription", {{"enabled", false}}}});
    AppController controller(h.home.root(), true, h.parts(true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason + " after " + std::to_string(c.elapsed));
        h.lines.clear();
        h.notices.clear();
        ASSERT_TRUE(controller.startSession(c.trigger, {}));
        const auto dir = folderOf(controller);
        if (c.trigger != RecordingTrigger::manual) {
            ASSERT_EQ(h.notices.size(), 1u);
            EXPECT_EQ(h.notices[0].title, "Vesk — recording started");
            EXPECT_EQ(h.notices[0].body, dir.filename().string());
            EXPECT_TRUE(h.notices[0].brief);
        } else {
            EXPECT_TRUE(h.notices.empty());
        }
        h.advance(c.elapsed);
        controller.stopSession(c.reason).wait();
        if (c.discardLine) {
            EXPECT_FALSE(fs::exists(dir));
            EXPECT_TRUE(h.said("discarded " + dir.filename().string() + *c.discardLine)) << h.lines.back();
            EXPECT_EQ(h.notices.size(), 1u);  // no recording-finished notification
        } else {
            EXPECT_TRUE(fs::exists(dir / "meta.json"));
            const bool finished = c.reason != "manual";
            ASSERT_EQ(h.notices.size(), (c.trigger == RecordingTrigger::manual ? 0u : 1u) + (finished ? 1u : 0u));
            if (finished) {
                EXPECT_EQ(h.notices.back().title, "Vesk — recording finished");
                EXPECT_EQ(h.notices.back().opening, dir);
                EXPECT_FALSE(h.notices.back().brief);
            }
        }
        h.advance(120);  // the next folder gets a name of its own
    }
}

TEST(AppControllerRoad, aMicrophoneThatFailsAfterTheStartReturnsEverythingToIdle) {
    Harness h;
    auto owned = std::make_unique<AppController>(h.home.root(), true, h.parts(true));
    AppController& controller = *owned;
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    const auto dir = folderOf(controller);
    ASSERT_TRUE(h.mic && h.mic->onFailure);
    h.mic->onFailure(std::make_exception_ptr(std::runtime_error("the device went away")));

    EXPECT_EQ(controller.session(), nullptr);
    EXPECT_TRUE(testbus::waitUntil([&] { return !fs::exists(dir); }));  // off the window thread
    EXPECT_EQ(h.menu->state, SurfaceState::idle);
    EXPECT_FALSE(h.pill->shown);
    EXPECT_TRUE(h.said("recording start failed: microphone: the device went away"));
    ASSERT_EQ(h.notices.size(), 1u);
    EXPECT_EQ(h.notices[0].replacing, "recording-start-failed");
    // The retired session goes with the next turn of the event loop; a new
    // recording can start at once.
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    controller.stopSession("manual");
    // The stopped recording's writes go on after the controller, on a
    // thread the program's end waits for: so does the test's, or they would
    // meet the teardown of the process.
    owned.reset();
    EXPECT_TRUE(platform::DetachedWork::waitUntilIdle(std::chrono::seconds(30)))
        << platform::DetachedWork::runningNames().size() << " still run, the first started at "
        << platform::DetachedWork::runningNames().at(0);
}

TEST(AppControllerSleep, theMachineGoingToSleepStopsTheRecordingAndTheLockLastsOnlyWhileRecording) {
    testpower::SystemBus bus;
    testpower::Logind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    Harness h(json{{"phone_inbox", {{"enabled", true}, {"path", "~/Inbox"}}}});
    auto parts = h.parts(true);
    parts.power = [] { return std::make_unique<platform::SystemPower>(); };
    FakeInbox* inbox = nullptr;
    parts.phoneInbox = [&] {
        auto fake = std::make_unique<FakeInbox>();
        inbox = fake.get();
        return fake;
    };
    AppController controller(h.home.root(), true, parts);
    ASSERT_TRUE(testbus::waitUntil([&] { return inbox->passes.load() == 1; }));  // at the start

    controller.toggle();
    ASSERT_NE(controller.session(), nullptr);
    const auto dir = folderOf(controller);
    ASSERT_TRUE(testbus::waitUntil([&] { return logind.locks().size() == 1 && logind.held(0); }));
    EXPECT_EQ(logind.locks()[0].arguments, (QStringList{"sleep:idle", "Vesk", "Vesk is recording a meeting", "block"}));

    h.advance(30);
    logind.sleep(true);
    ASSERT_TRUE(testbus::waitUntil([&] { return controller.session() == nullptr && fs::exists(dir / "meta.json"); }));
    EXPECT_EQ(readJson(dir / "meta.json")["stop_reason"], "system-sleep");
    // The lock ends once every copy of its descriptor is closed, which can be a
    // moment after the stop has returned.
    EXPECT_TRUE(testbus::waitUntil([&] { return !logind.held(0); }));
    ASSERT_FALSE(h.notices.empty());
    EXPECT_EQ(h.notices.back().title, "Vesk — recording finished");

    // Waking up looks into the phone inbox and starts no recording.
    logind.sleep(false);
    EXPECT_TRUE(testbus::waitUntil([&] { return inbox->passes.load() == 2; }));
    EXPECT_EQ(controller.session(), nullptr);
}

TEST(AppControllerTermination, quittingStopsAnAutomaticRecordingAndKeepsItHoweverShort) {
    Harness h;
    AppController controller(h.home.root(), true, h.parts(true));
    EXPECT_FALSE(controller.prepareForTermination([] { ADD_FAILURE() << "nothing to wait for"; }));
    ASSERT_TRUE(controller.startSession(RecordingTrigger::micActivity, {}));
    const auto dir = folderOf(controller);
    h.advance(2);
    // Whoever asks during the stop hears that the recording is being saved.
    std::optional<bool> savingSaid;
    h.mic->onStop = [&] { savingSaid = platform::DistributedNotifications::nameIsHeld(RecordRequest::savingName); };
    EXPECT_FALSE(platform::DistributedNotifications::nameIsHeld(RecordRequest::savingName));
    controller.finishForTermination();
    EXPECT_EQ(savingSaid, true);
    EXPECT_EQ(controller.session(), nullptr);
    // Its writes go on after it, off this thread.
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }));
    EXPECT_EQ(readJson(dir / "meta.json")["stop_reason"], "app-quit");
    EXPECT_EQ(h.notices.back().title, "Vesk — recording finished");
    EXPECT_EQ(h.notices.back().body, "1 min · transcribing next");
    // The second call (the will-terminate hook after a signal) finds nothing to stop.
    const auto notices = h.notices.size();
    controller.finishForTermination();
    EXPECT_EQ(h.notices.size(), notices);
    EXPECT_TRUE(fs::exists(dir / "meta.json"));
}

TEST(AppControllerImports, withoutAnImportServiceARequestSaysImportIsUnavailable) {
    Harness h;
    AppController controller(h.home.root(), true, h.parts(true));
    controller.importFiles({});
    EXPECT_TRUE(h.notices.empty());
    controller.importFiles({h.home.root() / "call.mp3"});
    controller.chooseMediaToImport();
    ASSERT_EQ(h.notices.size(), 2u);
    EXPECT_EQ(h.notices[0].title, "Vesk — import is unavailable");
    EXPECT_EQ(h.notices[0].body, "This build of Vesk can't import audio or video files.");
    EXPECT_TRUE(h.said("import is unavailable: this build has no media import"));
    EXPECT_FALSE(controller.importRunning());
}

TEST(AppControllerImports, filesDroppedDuringARunFormItsNextBatchAndQuittingWaitsForTheRunToWindDown) {
    Harness h;
    FakeImport* import = nullptr;
    auto parts = h.parts(true);
    parts.mediaImport = [&](const fs::path& root) {
        auto service = std::make_unique<FakeImport>(root);
        import = service.get();
        return service;
    };
    AppController controller(h.home.root(), true, parts);
    ASSERT_NE(import, nullptr);
    const auto a = h.home.root().parent_path() / "a.mp3", b = h.home.root().parent_path() / "b.mp3",
               c = h.home.root().parent_path() / "c.mp3";

    controller.importFiles({a});
    ASSERT_TRUE(import->waitForBatch(std::chrono::seconds(5)));
    controller.importFiles({b, c});
    EXPECT_EQ(controller.imports().waiting.size(), 2u);
    // A manual import brings the status window up and shows its progress.
    ASSERT_TRUE(testbus::waitUntil([&] { return !h.window->status.updates.empty(); }));
    EXPECT_TRUE(h.window->visible);
    import->release();
    ASSERT_TRUE(testbus::waitUntil([&] { return import->batches().size() == 2; }));
    EXPECT_EQ(import->batches()[1], (std::vector<fs::path>{b, c}));
    import->release();
    ASSERT_TRUE(testbus::waitUntil([&] { return !controller.importRunning(); }));
    ASSERT_EQ(h.window->status.outcomes.size(), 1u);
    EXPECT_EQ(h.window->status.outcomes[0].imported.size(), 3u);
    EXPECT_FALSE(h.window->status.outcomes[0].cancelled);
    ASSERT_NE(h.library, nullptr);  // the outcome also goes to the recordings window
    EXPECT_EQ(h.library->status.outcomes.size(), 1u);

    // Quitting during a run: the waiting files are dropped, the run ends
    // cancelled, and the completion comes exactly once.
    controller.importFiles({a});
    ASSERT_TRUE(import->waitForBatch(std::chrono::seconds(5)));
    controller.importFiles({b});
    int completions = 0;
    EXPECT_TRUE(controller.prepareForTermination([&] { ++completions; }));
    EXPECT_TRUE(controller.imports().waiting.empty());
    controller.importFiles({c});  // the queue is closed
    EXPECT_TRUE(controller.imports().waiting.empty());
    // The run has ended, and with it every call its end makes.
    ASSERT_TRUE(testbus::waitUntil([&] { return completions > 0 && !controller.importRunning(); }));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(import->batches().size(), 3u);
    EXPECT_TRUE(h.window->status.outcomes.back().cancelled);
}

TEST(AppControllerImports, aFileImportedWithTheStandardImportBecomesASessionAndIsTranscribed) {
    Harness h;
    auto parts = h.parts(true);
    parts.mediaImport = AppParts::standard().mediaImport;
    AppController controller(h.home.root(), true, parts);
    const auto file = pipelinetest::writeTone(h.home.root().parent_path() / "call 2026-01-02 10-00.wav", 2.0, {0.3f});
    controller.importFiles({file});
    ASSERT_TRUE(testbus::waitUntil([&] { return !controller.importRunning(); }, std::chrono::seconds(30)));
    ASSERT_EQ(h.window->status.outcomes.size(), 1u);
    const auto& outcome = h.window->status.outcomes[0];
    ASSERT_EQ(outcome.imported.size(), 1u) << (outcome.failures.empty() ? "" : outcome.failures[0].message);
    const auto session = outcome.imported[0].session;
    EXPECT_EQ(session.parent_path(), fs::canonical(h.home.root()));
    ASSERT_TRUE(testbus::waitUntil([&] { return Transcript::read(session).has_value(); }, std::chrono::seconds(30)));

    // The same file again is a duplicate, not a second session.
    controller.importFiles({file});
    ASSERT_TRUE(testbus::waitUntil([&] { return h.window->status.outcomes.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(h.window->status.outcomes[1].duplicates.size(), 1u);
}

TEST(AppControllerSettings, aNewRecordingsRootWaitsForTheRecordingAndARootFromTheCommandLineStays) {
    Harness h;
    const auto elsewhere = h.home.root().parent_path() / "Elsewhere";
    {
        AppController pinned(h.home.root(), false, h.parts(true));
        h.applyChange({SettingsChange::Kind::recordingsRoot, false, elsewhere});
        EXPECT_EQ(pinned.root(), h.home.root());
    }
    AppController controller(h.home.root(), true, h.parts(true));
    controller.showRecordings();
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    h.applyChange({SettingsChange::Kind::recordingsRoot, false, elsewhere});
    EXPECT_EQ(controller.root(), h.home.root());
    controller.stopSession("manual");
    EXPECT_EQ(controller.root(), elsewhere);
    EXPECT_TRUE(fs::is_directory(elsewhere));
    EXPECT_TRUE(h.said("recordings → " + elsewhere.string()));
    EXPECT_EQ(h.library->root, elsewhere);

    // The live transcript switched on while idle only ticks the box.
    h.applyChange({SettingsChange::Kind::liveTranscription, true, {}});
    EXPECT_TRUE(h.window->liveChecked);
    EXPECT_EQ(controller.session(), nullptr);

    // A quit adopts no root: the next start takes the configured one.
    const auto later = h.home.root().parent_path() / "Later";
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    h.applyChange({SettingsChange::Kind::recordingsRoot, false, later});
    controller.finishForTermination();
    EXPECT_EQ(controller.root(), elsewhere);
    EXPECT_FALSE(fs::exists(later));
}

TEST(AppControllerWindows, setupDueAtLaunchOpensTheWizardAndHoldsTheAutomaticFeaturesBack) {
    Harness h;
    auto parts = h.parts(true);
    parts.setupWindow = [&] {
        auto w = std::make_unique<FakeSetupWindow>();
        h.setup = w.get();
        return w;
    };
    {
        AppController controller(h.home.root(), true, parts);
        ASSERT_NE(h.setup, nullptr);
        EXPECT_EQ(h.setup->shows, 1);
        EXPECT_FALSE(controller.automaticFeaturesStarted());
        h.setup->onFinished();
        EXPECT_TRUE(controller.automaticFeaturesStarted());
        h.setup->onFinished();  // a second finish starts nothing more
    }
    // Completed setup: the item hides, but asking still opens the wizard.
    SetupState::markCompleted(SetupState::path());
    h.setup = nullptr;
    AppController controller(h.home.root(), true, parts);
    EXPECT_TRUE(controller.automaticFeaturesStarted());
    std::optional<bool> available;
    controller.onSetupAvailable = [&](bool a) { available = a; };
    controller.showSetup();
    EXPECT_EQ(available, false);
    EXPECT_FALSE(h.menu->setupItem);
    ASSERT_NE(h.setup, nullptr);
    EXPECT_EQ(h.setup->shows, 1);

    // The status window comes forward on a reopen unless it was active and on screen.
    controller.toggleWindow(false);
    controller.toggleWindow(false);
    EXPECT_TRUE(h.window->visible);
    EXPECT_EQ(h.window->fronts, 2);
    controller.toggleWindow(true);
    EXPECT_FALSE(h.window->visible);

    // A click on a notification naming a session opens it in the library.
    ASSERT_TRUE(h.openNotification);
    h.openNotification(h.home.root() / "2026.01.01-1000");
    ASSERT_NE(h.library, nullptr);
    EXPECT_EQ(h.library->wanted, h.home.root() / "2026.01.01-1000");
}

TEST(AppControllerAutomatic, aReturningNetworkAndAConfigurationMadeReadableOutsideRequestSweeps) {
    Harness h;
    // The running copy's own configuration watch, without a settings applier.
    auto parts = h.parts(true);
    const auto standard = AppParts::standard();
    parts.configWatch = standard.configWatch;
    parts.settingsApplier = standard.settingsApplier;
    AppController controller(h.home.root(), true, std::move(parts));
    // The start of the automatic features sweeps once, after the queue.
    ASSERT_TRUE(testbus::waitUntil([&] { return h.sweeps->load() == 1; }));
    controller.startAutomaticFeatures(true);  // once per process
    ASSERT_NE(h.network, nullptr);
    h.network->handle(false);
    h.network->handle(true);
    ASSERT_TRUE(testbus::waitUntil([&] { return h.sweeps->load() == 2; }));

    // Another program breaks the file and mends it: the problem shows and
    // goes, and the sessions that could not be read meanwhile are caught up on.
    h.home.writeRawConfig("{ not json");
    ASSERT_TRUE(testbus::waitUntil([&] { return h.menu->problem.has_value(); }, std::chrono::seconds(15)));
    h.home.writeConfig(Harness::withDefaults({}));
    ASSERT_TRUE(testbus::waitUntil([&] { return !h.menu->problem.has_value(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(testbus::waitUntil([&] { return h.sweeps->load() == 3; }));

    // A back-end chosen in Settings: the summaries and names that waited
    // for one are written now.
    ASSERT_TRUE(Config::update(std::vector<std::string>{"summary", "backend"}, json("anthropic-api")));
    ASSERT_TRUE(testbus::waitUntil([&] { return h.sweeps->load() == 4; }));
    ASSERT_TRUE(Config::update(std::vector<std::string>{"speaker_names", "backend"}, json("claude-cli")));
    ASSERT_TRUE(testbus::waitUntil([&] { return h.sweeps->load() == 5; }));
}

}  // namespace

#include <QAbstractButton>
#include <QLabel>

#include "scribwell/app/AppSurfaces/RecordingSurfaceAdapters.h"
#include "platform/env/Environment.h"
#include "scribwell/core/Config/SuppliedModel.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/PostProcessing/PostProcessor.h"
#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "tests/scribwell/core/Engines/TinyWhisperModel.h"

#include <fcntl.h>
#include <unistd.h>

#include "scribwell/core/Engines/ModelWatch.h"
#include "scribwell/core/Sessions/TranscriptionTrouble.h"
#include "tests/support/TempDir.h"
#include "scribwell/windows/RecordingSurfaces/HintedButton.h"
#include "scribwell/windows/RecordingSurfaces/RecordingPill.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingSurfaces/StatusWindow.h"
#include "tests/support/LoopbackServer.h"

namespace {

// The controller with the real status window, pill and offer panel of the
// running copy (offscreen), driven through their own buttons.
TEST(AppControllerSurfaces, aRecordingStartedFromTheStatusWindowFoldsItIntoThePillAndStoppingBringsItBack) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    StatusWindowAdapter* window = nullptr;
    RecordingPillAdapter* pill = nullptr;
    RecordOfferAdapter* offer = nullptr;
    auto keep = [](auto& factory, auto*& into) {
        factory = [make = factory, &into] {
            auto made = make();
            into = dynamic_cast<std::remove_reference_t<decltype(*into)>*>(made.get());
            return made;
        };
    };
    keep(parts.statusWindow, window);
    keep(parts.pill, pill);
    keep(parts.recordOffer, offer);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_TRUE(window && pill && offer);

    controller.bringStatusWindowForward();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().toggleButton()->text().toStdString(), "Start recording");

    window->window().toggleButton()->click();
    ASSERT_NE(controller.session(), nullptr) << (h.lines.empty() ? "" : h.lines.back());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->window().isRecording());
    EXPECT_FALSE(window->window().isVisible());  // the pill stands in for it
    ASSERT_NE(pill->pill().panel(), nullptr);
    EXPECT_TRUE(pill->pill().panel()->isVisible());
    EXPECT_TRUE(pill->panelFrame().has_value());

    h.advance(65);
    controller.tick();

    // The pill's mark button brings the window back, showing the time it
    // was told while away; its stop button ends the recording.
    pill->pill().content()->mark()->click();
    EXPECT_TRUE(window->window().isVisible());
    EXPECT_EQ(window->window().timerLabel()->text().toStdString(), "1:05");
    window->window().orderOut();
    pill->pill().content()->stop()->click();
    EXPECT_EQ(controller.session(), nullptr);
    EXPECT_FALSE(window->window().isRecording());
    EXPECT_EQ(pill->pill().panel(), nullptr);
    EXPECT_TRUE(window->window().isVisible());  // it was open when the pill appeared
    EXPECT_EQ(window->window().toggleButton()->text().toStdString(), "Start recording");
    controller.finishForTermination();
}

TEST(AppControllerSurfaces, theLiveTranscriptReachesTheStatusWindowInItsOwnTerms) {
    LiveTranscriptSnapshot live;
    live.isRecording = true;
    live.isEnabled = true;
    live.status = LiveTranscriptSnapshot::Status::error;
    live.errorMessage = "no model";
    live.entries = {{false, "you", "hello", 1200, false},
                    {true, "", "", 0, false},
                    {false, "them", "hi there", 3400, true}};
    const auto shown = StatusWindowAdapter::snapshot(live);
    EXPECT_TRUE(shown.isRecording);
    EXPECT_TRUE(shown.isEnabled);
    EXPECT_EQ(shown.status, (LiveTranscript::Status{LiveTranscript::Status::Kind::error, "no model"}));
    ASSERT_EQ(shown.entries.size(), 3u);
    EXPECT_EQ(shown.entries[0], LiveTranscript::Entry::speech({LiveTranscript::Speaker::you, "hello", 1200, false}));
    EXPECT_EQ(shown.entries[1], LiveTranscript::Entry::resumed());
    EXPECT_EQ(shown.entries[2], LiveTranscript::Entry::speech({LiveTranscript::Speaker::them, "hi there", 3400, true}));

    // A message kept from an earlier error is not shown once the engine runs again.
    live.status = LiveTranscriptSnapshot::Status::live;
    EXPECT_EQ(StatusWindowAdapter::snapshot(live).status, (LiveTranscript::Status{LiveTranscript::Status::Kind::live, ""}));
}

}  // namespace

#include "Screenshots.h"
#include "scribwell/app/AppSurfaces/LibrarySurfaceAdapters.h"
#include "scribwell/app/Wiring/LiveTranscriptionAdapter.h"
#include "scribwell/core/LiveTranscription/LiveTranscriptionCoordinator.h"
#include "scribwell/app/App/AppDelegate.h"
#include "scribwell/core/MeetingNotes/KeptNotes.h"
#include "scribwell/core/MeetingNotes/MeetingNotes.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/windows/MeetingNotesPanel/NotesWindow.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/ThreadState.h"
#include "tests/support/WaitUntil.h"
#include "scribwell/windows/Controls/VeskSwitch.h"
#include "scribwell/windows/Controls/VeskToggle.h"
#include "platform/env/Environment.h"
#include <QApplication>
#include "scribwell/windows/MeetingDocuments/MarkdownPreview.h"
#include "scribwell/windows/MeetingNotesPanel/MeetingNotesAdapter.h"
#include "scribwell/windows/MeetingPrepViews/MeetingPrepPanel.h"
#include "scribwell/windows/MeetingPrepViews/UpcomingMeetingRow.h"
#include "scribwell/windows/RecordingsWindow/RecordingsHomePage.h"
#include "scribwell/windows/RecordingsWindow/RecordingsWindow.h"
#include "scribwell/windows/Settings/SettingsWindow.h"
#include "scribwell/windows/Settings/SetupWindow.h"
#include "scribwell/windows/Surfaces/MeetingNotesService.h"
#include "scribwell/windows/Tray/MenuBarController.h"
#include "scribwell/app/AppSurfaces/TrayParts.h"
#include "scribwell/windows/Controls/AppMenuButton.h"
#include "scribwell/windows/Tray/AboutWindow.h"
#include "scribwell/windows/Tray/FeedbackDesk.h"
#include "scribwell/windows/Tray/FeedbackWindow.h"
#include "scribwell/app/App/MainMenu.h"
#include <QClipboard>
#include <QLineEdit>

#include <QAction>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

namespace {

// Keeps what `factory` makes in `into`, as its concrete type.
template <class Factory, class T>
void keepMade(Factory& factory, T*& into) {
    factory = [make = factory, &into](auto&&... args) {
        auto made = make(std::forward<decltype(args)>(args)...);
        into = dynamic_cast<T*>(made.get());
        return made;
    };
}

// The program's windows and tray as the controller makes them from `parts`,
// each kept as its concrete type (none until it is made).
struct MadeWindows {
    MenuBarController* tray = nullptr;
    StatusWindowAdapter* status = nullptr;
    SetupWindowAdapter* setup = nullptr;
    SettingsWindowAdapter* settings = nullptr;
    RecordingsWindowAdapter* library = nullptr;
    AboutWindow* about = nullptr;
    FeedbackDesk* feedback = nullptr;

    template <class Parts>
    explicit MadeWindows(Parts& parts) {
        keepIfMade(parts.menuBar, tray);
        keepIfMade(parts.statusWindow, status);
        keepIfMade(parts.setupWindow, setup);
        keepIfMade(parts.settingsWindow, settings);
        keepIfMade(parts.recordingsWindow, library);
        keepIfMade(parts.aboutWindow, about);
        keepIfMade(parts.feedback, feedback);
    }

private:
    // A part the test leaves out stays left out.
    template <class Factory, class T>
    static void keepIfMade(Factory& factory, T*& into) {
        if (factory) keepMade(factory, into);
    }
};

// The speech package's models folder in a folder of the test's own, not
// the user's: the package finds it through XDG_DATA_HOME.
struct SpeechModelsHere {
    testsupport::TempDir data;
    platform::Environment::Scope scope{[this] {
        auto variables = platform::Environment::snapshot();
        variables["XDG_DATA_HOME"] = data.path().string();
        return variables;
    }()};
};

// The wizard, the tray's "Settings…", the library and the real applier of
// the running copy (offscreen).
TEST(AppControllerLibrary, theTrayAndTheWizardOpenTheRealWindowsAndTheSettingsWindowsChangesReachTheController) {
    Harness h;
    SpeechModelsHere models;
    auto parts = h.parts();
    installLibrarySurfaces(parts);
    MenuBarController* tray = nullptr;
    parts.menuBar = [&](bool visible) {
        auto made = std::make_unique<MenuBarController>(visible);
        tray = made.get();
        return made;
    };
    SetupWindowAdapter* setup = nullptr;
    SettingsWindowAdapter* settings = nullptr;
    RecordingsWindowAdapter* library = nullptr;
    keepMade(parts.setupWindow, setup);
    keepMade(parts.settingsWindow, settings);
    keepMade(parts.recordingsWindow, library);
    AppController controller(h.home.root(), true, std::move(parts));

    // Setup is due at the first launch: the wizard comes forward.
    ASSERT_NE(setup, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(setup->window().isVisible());
    EXPECT_FALSE(controller.automaticFeaturesStarted());

    ASSERT_NE(tray, nullptr);
    tray->prepareToShow();
    QAction* item = nullptr;
    for (auto* action : tray->menu()->actions())
        if (action->text() == "Settings…") item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_NE(settings, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings->window().isVisible());

    // The live transcript's switch writes the file once its model is in
    // place (stand-in files here); the applier tells the controller.
    const auto liveModel = LiveTranscriptionModelStore().variantDirectory(LiveTranscriptionLanguage::prompt(""));
    std::filesystem::create_directories(liveModel);
    for (const char* file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc", "decoder_joint.mlmodelc"})
        std::ofstream(liveModel / file) << "{}";
    auto* live = settings->window().findChild<VeskSwitch*>("transcription.live");
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(h.window->liveChecked);
    live->click();
    EXPECT_TRUE(h.window->liveChecked);

    // Its Dictation page is the dictation pane.
    EXPECT_NE(settings->window().findChild<QWidget*>(QStringLiteral("dictation.pane")), nullptr);

    controller.showRecordings();
    ASSERT_NE(library, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(library->isVisible());
    // The library's dictation section is the history page; without a dictation
    // service its retries answer "not now".
    ASSERT_NE(library->dictationPage(), nullptr);
    EXPECT_EQ(library->window().dictationPage, library->dictationPage());
    ASSERT_TRUE(library->dictationPage()->onRetry);
    std::optional<DictationController::RetryOutcome> outcome;
    library->dictationPage()->onRetry(DictationRecord{}, [&](DictationController::RetryOutcome o) { outcome = o; });
    EXPECT_EQ(outcome, DictationController::RetryOutcome::notNow);
    controller.finishForTermination();
}

// On a desktop without a tray the status window and the library reach
// Settings, About and Quit through their own menus, and the keys the tray's
// menu shows work in the windows.
TEST(AppControllerLibrary, withoutATrayTheWindowsReachSettingsAboutAndQuit) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    installTray(parts);  // the real tray, and no tray host on the test's bus
    int quits = 0;
    parts.quit = [&] { ++quits; };
    MadeWindows made(parts);
    auto& [tray, status, setup, settings, library, about, feedback] = made;
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->statusItem(), nullptr);
    EXPECT_FALSE(tray->trayAvailable());

    ASSERT_NE(status, nullptr);
    AppMenuButton* menu = status->window().appMenu();
    menu->openMenu();  // as a click does
    menu->menu()->hide();
    menu->settingsItem()->trigger();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->window().isVisible());
    menu->aboutItem()->trigger();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->panel()->isVisible());
    menu->quitItem()->trigger();
    EXPECT_EQ(quits, 1);

    controller.showRecordings();
    ASSERT_NE(library, nullptr);
    settings->window().hide();
    about->panel()->hide();
    AppMenuButton* footer = library->window().appMenu;
    EXPECT_TRUE(footer->isVisible());
    footer->openMenu();
    footer->menu()->hide();
    footer->settingsItem()->trigger();
    EXPECT_TRUE(settings->window().isVisible());
    footer->aboutItem()->trigger();
    EXPECT_TRUE(about->panel()->isVisible());
    footer->quitItem()->trigger();
    EXPECT_EQ(quits, 2);

    // The keys, typed in the library.
    settings->window().hide();
    QWidget* panel = library->window().panel;
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settings->window().isVisible());
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    QTest::keyClick(panel, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 3);
    controller.finishForTermination();
}

// The status window's live switch, through the real window and controller:
// without the live model on this computer it stays off, leaves the setting
// alone and says what it needs; with the model it switches the setting on.
TEST(AppControllerSurfaces, theLiveSwitchWithoutItsModelSaysSoAndLeavesTheSettingAlone) {
    Harness h;
    SpeechModelsHere models;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    StatusWindowAdapter* status = nullptr;
    keepMade(parts.statusWindow, status);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(status, nullptr);
    controller.bringStatusWindowForward();
    StatusWindow& window = status->window();
    auto liveSetting = [] {
        std::ifstream in(Config::path());
        const auto config = nlohmann::json::parse(in, nullptr, false);
        return config.is_object() && config.contains("live_transcription") &&
               config["live_transcription"].contains("enabled");
    };

    window.liveCheckbox()->click();
    EXPECT_FALSE(window.liveCheckbox()->isOn());
    EXPECT_FALSE(liveSetting());
    EXPECT_FALSE(window.liveSection()->isHidden());
    // What it needs, and where it comes from (a copy put in place, or the
    // mirror of the models the test's environment may name).
    EXPECT_TRUE(window.liveStatus()->text().startsWith("Needs the live-transcript model, which is not"))
        << window.liveStatus()->text().toStdString();
    screenshots::checkBothLooks(window.panel(), "status-live-no-model");

    // Switched on by hand in config.json: the switch still doesn't show it on.
    Config::update(Config::Key::liveTranscriptionEnabled, true);
    window.setLiveChecked(true);
    EXPECT_FALSE(window.liveCheckbox()->isOn());
    EXPECT_FALSE(window.liveStatus()->text().isEmpty());
    Config::update(Config::Key::liveTranscriptionEnabled, std::nullopt);

    // The model in place (stand-in files): the switch turns the setting on.
    const auto liveModel = LiveTranscriptionModelStore().variantDirectory(LiveTranscriptionLanguage::prompt(""));
    std::filesystem::create_directories(liveModel);
    for (const char* file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc", "decoder_joint.mlmodelc"})
        std::ofstream(liveModel / file) << "{}";
    window.liveCheckbox()->click();
    EXPECT_TRUE(window.liveCheckbox()->isOn());
    EXPECT_TRUE(liveSetting());
    EXPECT_TRUE(window.liveStatus()->text().isEmpty());
    controller.finishForTermination();
}

// "Settings…" brings a minimised settings window back, in front.
TEST(AppControllerLibrary, settingsBringsAMinimisedSettingsWindowBack) {
    Harness h;
    auto parts = h.parts();
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    SettingsWindowAdapter* settings = nullptr;
    keepMade(parts.settingsWindow, settings);
    AppController controller(h.home.root(), true, std::move(parts));
    controller.showSettings();
    ASSERT_NE(settings, nullptr);
    QWidget& window = settings->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.isMinimized());

    controller.showSettings();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    controller.finishForTermination();
}

// Every window the tray opens comes back from the taskbar when its item is
// chosen again: as it was before it was minimised (normal, or maximised),
// on screen and active.
TEST(AppControllerLibrary, theTraysItemsBringMinimisedWindowsBackAsTheyWere) {
    Harness h;
    SpeechModelsHere models;
    auto parts = h.parts();
    installLibrarySurfaces(parts);
    installTray(parts);  // the real tray, and no tray host on the test's bus
    MadeWindows made(parts);
    auto& [tray, status, setup, settings, library, about, feedback] = made;
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(tray, nullptr);
    auto choose = [&](const QString& title) {
        tray->prepareToShow();
        for (auto* action : tray->menu()->actions())
            if (action->text() == title) {
                action->trigger();
                return true;
            }
        return false;
    };

    struct Case {
        QString item;
        std::function<QWidget*()> window;
    };
    const std::vector<Case> cases = {
        {"Manage recordings…", [&]() -> QWidget* { return library ? library->window().panel : nullptr; }},
        {"Settings…", [&]() -> QWidget* { return settings ? &settings->window() : nullptr; }},
        {"Setup…", [&]() -> QWidget* { return setup ? &setup->window() : nullptr; }},
        {"Idea or bug…", [&]() -> QWidget* { return feedback && feedback->window() ? feedback->window()->panel() : nullptr; }},
        {"About Vesk", [&]() -> QWidget* { return about ? about->panel() : nullptr; }},
    };
    for (const auto& c : cases)
        for (bool maximised : {false, true}) {
            SCOPED_TRACE(c.item.toStdString() + (maximised ? ", maximised" : ", normal"));
            ASSERT_TRUE(choose(c.item));
            QWidget* window = c.window();
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            if (maximised)
                window->showMaximized();
            else
                window->showNormal();
            window->showMinimized();
            QCoreApplication::processEvents();
            ASSERT_TRUE(window->isMinimized());

            ASSERT_TRUE(choose(c.item));
            QCoreApplication::processEvents();
            EXPECT_FALSE(window->isMinimized());
            EXPECT_EQ(window->isMaximized(), maximised);
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
    controller.finishForTermination();
}

// "Check for updates…" in the library says what it did: nothing here updates
// the program, and where new versions come from. Its card stays clear of the
// library's title bar, whose buttons stay in reach, even when the library
// fills the screen.
TEST(AppControllerLibrary, checkForUpdatesSaysWhatItDidAndItsCardLeavesTheTitleBarFree) {
    Harness h;
    auto parts = h.parts();
    installLibrarySurfaces(parts);
    installTray(parts);  // the real updates, and no tray host on the test's bus
    parts.setupWindow = nullptr;
    RecordingsWindowAdapter* library = nullptr;
    keepMade(parts.recordingsWindow, library);
    AppController controller(h.home.root(), true, std::move(parts));
    controller.showRecordings();
    ASSERT_NE(library, nullptr);
    QWidget* panel = library->window().panel;
    panel->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    QCoreApplication::processEvents();

    library->window().checkUpdatesButton->click();
    QWidget* card = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "update-banner" && w->isVisible()) card = w;
    ASSERT_NE(card, nullptr);
    auto* title = card->findChild<QLabel*>("update-banner.title");
    ASSERT_NE(title, nullptr);
    // This test runs outside an installation: it is told it is a build.
    EXPECT_EQ(title->text().toStdString(), "This copy doesn't update itself");
    EXPECT_TRUE(card->findChild<QLabel*>("update-banner.detail")->text().contains("new build"));
    // The title bar's buttons sit at its right end, in the top 32 pixels.
    const QRect frame = panel->frameGeometry();
    const QRect buttons(frame.right() - 150, frame.top(), 150, 32);
    EXPECT_FALSE(card->frameGeometry().intersects(buttons))
        << "card at " << card->frameGeometry().y() << ", window at " << frame.y();
    screenshots::saveBothLooks(card, "update-banner-no-updater");
    controller.finishForTermination();
}

TEST(AppControllerLibrary, theApplierReportsEachChangeInTheControllersTerms) {
    using From = SettingsApplier::Change;
    using To = SettingsChange;
    const struct {
        From from;
        To to;
    } cases[] = {
        {{From::Kind::liveTranscription, true, {}}, {To::Kind::liveTranscription, true, {}}},
        {{From::Kind::recordingsRoot, false, "/srv/rec"}, {To::Kind::recordingsRoot, false, "/srv/rec"}},
        {{From::Kind::icons, false, {}}, {To::Kind::icons, false, {}}},
        {{From::Kind::appearance, false, {}}, {To::Kind::appearance, false, {}}},
    };
    for (const auto& c : cases) {
        const auto got = settingsChange(c.from);
        EXPECT_EQ(got.kind, c.to.kind);
        EXPECT_EQ(got.liveTranscription, c.to.liveTranscription);
        EXPECT_EQ(got.recordingsRoot, c.to.recordingsRoot);
    }
}

// The notes panel and the marks file behind the controller, beside the real pill.
TEST(AppControllerLibrary, theNotesPanelOpensBesideThePillAndItsMarkLandsInTheSession) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    keepMade(parts.meetingNotes, notes);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(notes, nullptr);
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    const auto dir = folderOf(controller);

    controller.toggleNotes();
    EXPECT_TRUE(notes->panel().isShown());
    EXPECT_EQ(notes->panel().folder(), dir);
    h.advance(12);
    notes->panel().onMark();
    EXPECT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / MeetingNotes::marksFileName); }));
    controller.stopSession("manual");
    EXPECT_FALSE(notes->panel().isShown());
    controller.finishForTermination();
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
}

// A recording started while the recordings' disk is frozen, beside a
// meeting recorded earlier in the same minute: its writer can't make its
// folder yet, so nothing names one. A moment marked and the notes panel
// asked for meanwhile wait for it; once the disk thaws they go into the
// folder the writer makes, past the earlier meeting's, never into it.
TEST(AppControllerLibrary, marksAndTheNotesPanelAskedForBeforeTheFolderIsMadeGoIntoItOnceItIs) {
    testsupport::SmallDisk disk(64 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    keepMade(parts.meetingNotes, notes);
    const fs::path root = disk.path() / "Recordings";
    const fs::path earlier = root / RecordingSession::baseName(*h.clock, std::nullopt);
    fs::create_directories(earlier);
    std::ofstream(earlier / MeetingNotes::notesFileName) << "the earlier meeting's notes";
    AppController controller(root, true, std::move(parts));
    ASSERT_NE(notes, nullptr);

    if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    h.advance(3);
    controller.markMoment();
    controller.toggleNotes();
    const auto namedWhileFrozen = controller.session()->dir();
    const bool shownWhileFrozen = notes->panel().isShown();
    disk.thaw();
    EXPECT_EQ(namedWhileFrozen, std::nullopt);
    EXPECT_FALSE(shownWhileFrozen);

    const auto dir = folderOf(controller);
    EXPECT_EQ(dir, root / (earlier.filename().string() + "-2"));
    EXPECT_TRUE(notes->panel().isShown());
    EXPECT_EQ(notes->panel().folder(), dir);
    EXPECT_EQ(notes->panel().window()->text()->toPlainText(), "");
    EXPECT_TRUE(testbus::waitUntil([&] { return MeetingNotes::readMarks(dir) == std::vector<int64_t>{3000}; }));
    controller.stopSession("manual");
    EXPECT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }));
    EXPECT_TRUE(MeetingNotes::readMarks(earlier).empty());
    EXPECT_EQ(testsupport::readText(earlier / MeetingNotes::notesFileName), "the earlier meeting's notes");
    EXPECT_EQ(std::distance(fs::directory_iterator(earlier), fs::directory_iterator()), 1);
    controller.finishForTermination();
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
}

// Moments marked while the recordings' disk is frozen, before the
// recording's writer could make its folder, and then a quit that the disk
// outlasts: the quit's line says what is lost if the folder is not made
// before the program ends, and the marks are the recording's own writes,
// which go into the folder before its record once the disk thaws, whatever
// the window thread does by then.
TEST(AppControllerTermination, marksMadeBeforeTheFolderIsMadeGoWithTheRecordingAtAQuit) {
    testsupport::SmallDisk disk(64 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    keepMade(parts.meetingNotes, notes);
    const fs::path root = disk.path() / "Recordings";
    AppController controller(root, true, std::move(parts));
    ASSERT_NE(notes, nullptr);

    if (const int e = disk.freeze()) GTEST_SKIP() << "the disk can't be frozen here: " << std::strerror(e);
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    h.advance(3);
    controller.markMoment();
    h.advance(2);
    controller.markMoment();
    // What the quit is about: the recording's writer held by the disk before
    // it could make the folder. Asked without turning the event loop, which
    // the quit finds as the marks left it.
    testsupport::waitUntil(
        [&] { return testsupport::threadWaitsOnTheDisk("recording-disk") || controller.session()->dir(); },
        std::chrono::seconds(60));
    const bool held = testsupport::threadWaitsOnTheDisk("recording-disk");
    const auto namedBeforeTheQuit = controller.session()->dir();
    controller.finishForTermination();  // waits for the stop's writes as long as its bound allows
    const auto lines = h.lines;
    const bool stillMounted = disk.stillMounted();
    disk.thaw();
    ASSERT_TRUE(held && !namedBeforeTheQuit)
        << "the frozen disk did not hold the recording's writer"
        << (namedBeforeTheQuit ? ", which made " + namedBeforeTheQuit->string() : std::string())
        << (stillMounted ? "" : "; the disk was no longer mounted at " + disk.path().string());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("○ stopping (app-quit) · its folder waits for the disk — ") &&
               line.ends_with("if the folder is not made by then, the whole recording is lost, with its 2 mark(s)");
    })) << testing::PrintToString(lines);

    // Once thawed, the folder, the marks and the record go onto a disk that
    // takes a flush for each: a bound for a busy machine.
    fs::path dir;
    ASSERT_TRUE(testbus::waitUntil(
        [&] {
            std::error_code error;
            for (const auto& e : fs::directory_iterator(root, error))
                if (fs::exists(e.path() / "meta.json")) dir = e.path();
            return !dir.empty();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(MeetingNotes::readMarks(dir), (std::vector<int64_t>{3000, 5000}));
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
}

// Notes typed on a full disk and still refused at quit are kept for the next
// start, which writes them into their meeting and says so; the quit says
// where they wait.
TEST(AppControllerTermination, notesTheDiskStillRefusesAtQuitReachTheirMeetingAtTheNextStart) {
    testsupport::SmallDisk disk(4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    Harness h;
    // Notices of the notes come from their writer's thread.
    std::mutex noticesMutex;
    std::vector<UserNotice> notices;
    UserNoticeRoute route([&](const UserNotice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n);
    });
    auto told = [&] {
        std::lock_guard lock(noticesMutex);
        return notices;
    };
    auto withNotes = [&](MeetingNotesAdapter<MeetingNotesService>*& notes) {
        auto parts = h.parts();
        installRecordingSurfaces(parts);
        installLibrarySurfaces(parts);
        parts.setupWindow = nullptr;
        keepMade(parts.meetingNotes, notes);
        return parts;
    };
    const fs::path kept = KeptNotes::places().front();
    std::string longNotes;
    for (int line = 0; line < 4000; ++line) longNotes += "\n- a point the meeting came back to, line " + std::to_string(line);
    fs::path dir;
    {
        MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
        AppController controller(disk.path(), false, withNotes(notes));
        ASSERT_NE(notes, nullptr);
        ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
        dir = folderOf(controller);
        // The recording's folder and manifest are on the disk before it fills.
        ASSERT_TRUE(controller.session()->drainWrites(std::chrono::seconds(30)));
        controller.toggleNotes();
        disk.fill();
        QTest::keyClicks(notes->panel().window()->text(), "decided on a full disk");
        // Longer than anything the stopping recording frees: the quit's notes
        // don't fit in the room its manifest gives back before the disk is
        // filled again.
        notes->panel().window()->text()->moveCursor(QTextCursor::End);
        notes->panel().window()->text()->insertPlainText(QString::fromStdString(longNotes));

        // The quit, as the application wires it, before the notes' own save.
        // What the stopping recording gives back is taken again: the disk is
        // still full at the quit's last step.
        AppDelegate delegate;
        std::vector<std::string> said;
        int quits = 0;
        delegate.say = [&](const std::string& line) { said.push_back(line); };
        delegate.quitApplication = [&] { ++quits; };
        delegate.onTerminate = [&] {
            controller.finishForTermination();
            disk.fill();
        };
        delegate.onKeepUnsavedNotes = [&] { return controller.keepUnsavedNotes(); };
        delegate.terminate();
        EXPECT_EQ(quits, 1);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "Notes for \u201c" + dir.filename().string() + "\u201d could not be written; Vesk keeps them in " +
                               kept.string() + " and writes them into the meeting when it starts next.");
        EXPECT_FALSE(fs::exists(dir / MeetingNotes::notesFileName));
        EXPECT_TRUE(fs::exists(kept));
    }

    disk.release();
    {
        std::lock_guard lock(noticesMutex);
        notices.clear();
    }
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    AppController next(disk.path(), false, withNotes(notes));
    // Taken back off the window thread, which goes on with the start meanwhile.
    ASSERT_TRUE(testbus::waitUntil([&] { return !told().empty(); }));
    EXPECT_EQ(testsupport::readText(dir / MeetingNotes::notesFileName), "decided on a full disk" + longNotes);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(notes->panel().waiting());
    const auto said = told();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].title, "Vesk \u2014 your kept notes are written");
    EXPECT_EQ(said[0].opening, dir);
    next.finishForTermination();
    next.keepUnsavedNotes();
}

// The running copy's home page: the next meeting of the configured calendar
// folder is the meeting companion's row; a click unfolds its brief, built
// over the library, whose button opens the earlier meeting, and that
// meeting's summary reads as the companion renders Markdown.
TEST(AppControllerLibrary, theHomePageListsTheCalendarsNextMeetingAndUnfoldsItsBrief) {
    Harness h(json{{"calendar_folder", "~/calendars"}});
    const auto now = std::chrono::system_clock::now();
    const fs::path calendars = h.home.root().parent_path() / "calendars";
    fs::create_directories(calendars);
    std::ofstream(calendars / "work.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:Work\r\n"
           "BEGIN:VEVENT\r\nUID:roadmap\r\nDTSTAMP:20250301T000000Z\r\n"
        << "DTSTART:" << testsupport::calendarStamp(now + std::chrono::hours(2)) << "\r\nDTEND:"
        << testsupport::calendarStamp(now + std::chrono::hours(2) + std::chrono::minutes(45)) << "\r\n"
        << "SUMMARY:Roadmap review\r\nORGANIZER;CN=Bob:mailto:bob@example.test\r\n"
           "ATTENDEE;CN=Carol:mailto:carol@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // Last week's meeting of the same two people, summarised.
    const fs::path earlier = h.home.session(
        "2025.01.06-1000 roadmap",
        {{"title", "Roadmap review"},
         {"started", isoDateText(now - std::chrono::hours(24 * 7))},
         {"duration_seconds", 2700},
         {"calendar", {{"title", "Roadmap review"}, {"attendees", {"bob@example.test", "carol@example.test"}}}}});
    std::ofstream(earlier / "summary.md") << "## Decisions\n\n- Ship the plan on **Friday**.\n";

    auto parts = h.parts();
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    RecordingsWindowAdapter* library = nullptr;
    keepMade(parts.recordingsWindow, library);
    AppController controller(h.home.root(), true, std::move(parts));
    controller.showRecordingsSection(RecordingsWindowSurface::Section::home);
    ASSERT_NE(library, nullptr);
    RecordingsWindow& window = library->window();
    window.panel->resize(1240, 780);
    ASSERT_TRUE(testbus::waitUntil([&] { return window.scanning == 0 && window.everything.size() == 1; },
                                   std::chrono::seconds(20)));
    RecordingsHomePage* home = window.homePage;
    ASSERT_TRUE(home->isVisibleTo(window.panel));

    // The calendar is read off the window thread; the row comes with it. The
    // page draws it again as the library catches up (the queue takes the
    // earlier meeting meanwhile), and a row drawn anew shows a moment later.
    QList<UpcomingMeetingRow*> rows;
    EXPECT_TRUE(testbus::waitUntil([&] {
        rows = home->upcoming()->findChildren<UpcomingMeetingRow*>(QStringLiteral("upcoming.row"));
        return rows.size() == 1 && rows[0]->isVisibleTo(window.panel);
    }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->accessibleName().endsWith(", Roadmap review"));
    EXPECT_FALSE(home->upcoming()->findChild<MeetingPrepPanel*>());

    rows[0]->click();
    auto* panel = home->upcoming()->findChild<MeetingPrepPanel*>(QStringLiteral("upcoming.prep"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->recording(), earlier);
    const QString brief = panel->findChild<QTextBrowser*>(QStringLiteral("meeting-words"))->toPlainText();
    EXPECT_TRUE(brief.contains("Who's coming: Bob, Carol")) << brief.toStdString();
    EXPECT_TRUE(brief.contains("Ship the plan on Friday.")) << brief.toStdString();
    screenshots::saveBothLooks(window.panel, QStringLiteral("app-recordings-home-upcoming"));

    auto* open = panel->findChild<VeskButton*>(QStringLiteral("upcoming.prep.open"));
    ASSERT_NE(open, nullptr);
    open->click();
    ASSERT_TRUE(window.recordingOpen);
    ASSERT_TRUE(window.selected());
    EXPECT_EQ(window.selected()->dir, earlier);
    // The summary as the companion renders it: its own bullets, and no
    // colour of its own, so the text follows the look.
    QTextDocument* summary = window.summaryText->document();
    EXPECT_TRUE(summary->toPlainText().contains(QString::fromUtf8("\u2022 Ship the plan on Friday.")))
        << summary->toPlainText().toStdString();
    for (QTextBlock block = summary->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            EXPECT_FALSE(it.fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_EQ(summary->begin().begin().fragment().charFormat().font().pixelSize(),
              static_cast<int>(MarkdownPreview::headerSize(2)));
    screenshots::saveBothLooks(window.panel, QStringLiteral("app-recordings-meeting"));
    controller.finishForTermination();
}

// A start does not wait for the calendar: the recording begins at once and
// learns the meeting of its moment once the calendar has answered, in its
// manifest and its record. The next start finds the meeting among what was
// read meanwhile and is named after it at once.
TEST(AppControllerCalendar, aStartLearnsItsMeetingOnceTheCalendarAnswers) {
    Harness h(json{{"calendar", true}, {"calendar_folder", "~/calendars"}});
    const auto now = *h.clock;
    const fs::path calendars = h.home.root().parent_path() / "calendars";
    fs::create_directories(calendars);
    std::ofstream(calendars / "work.ics")
        << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:review\r\n"
        << "DTSTART:" << testsupport::calendarStamp(now - std::chrono::minutes(2)) << "\r\nDTEND:" << testsupport::calendarStamp(now + std::chrono::minutes(28)) << "\r\n"
        << "SUMMARY:Design review\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\n"
           "ATTENDEE;CN=Ann:mailto:ann@example.test\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    AppController controller(h.home.root(), true, h.parts());

    // Nothing of the calendar has been read yet.
    controller.toggle();
    ASSERT_NE(controller.session(), nullptr);
    EXPECT_EQ(controller.session()->context().title, std::nullopt);
    const auto dir = folderOf(controller);
    ASSERT_TRUE(testbus::waitUntil([&] {
        const auto manifest = readJson(dir / RecordingSession::manifestName);
        return manifest.is_object() && manifest.value("title", "") == "Design review";
    }));
    controller.toggle();
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }));
    const auto record = readJson(dir / "meta.json");
    EXPECT_EQ(record["title"], "Design review") << record.dump();
    EXPECT_EQ(record["calendar"]["link"], "https://meet.google.com/abc-defg-hij") << record.dump();
    EXPECT_EQ(record["calendar"]["attendees"], json::array({"Ann"})) << record.dump();

    h.advance(5);
    controller.toggle();
    ASSERT_NE(controller.session(), nullptr);
    EXPECT_EQ(controller.session()->context().title, "Design review");
    EXPECT_NE(folderOf(controller).filename().string().find("Design review"), std::string::npos);
    controller.toggle();
    controller.finishForTermination();
}

// A calendar file holding one meeting happening at `now`.
void writeMeetingOfTheMoment(const fs::path& file, const std::string& title, AppParts::Time now) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" << title << "\r\n"
                        << "DTSTART:" << testsupport::calendarStamp(now - std::chrono::minutes(2))
                        << "\r\nDTEND:" << testsupport::calendarStamp(now + std::chrono::minutes(28)) << "\r\nSUMMARY:" << title
                        << "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Records once and tells the title the recording's manifest ends up with
// once the calendar has answered; `expected` is waited for.
void expectRecordingNamed(Harness& h, AppController& controller, const std::optional<std::string>& expected) {
    controller.toggle();
    ASSERT_NE(controller.session(), nullptr);
    const auto dir = folderOf(controller);
    if (expected)
        EXPECT_TRUE(testbus::waitUntil([&] {
            const auto manifest = readJson(dir / RecordingSession::manifestName);
            return manifest.is_object() && manifest.value("title", "") == *expected;
        })) << *expected;
    else
        EXPECT_EQ(controller.session()->context().title, std::nullopt);
    controller.toggle();
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }));
    h.advance(60);
}

// A calendar folder chosen in the settings while the program runs names the
// next recording; another folder chosen names it after that folder's
// meeting, and none names it by the time again: nothing read of the folder
// before answers once it is no longer the one chosen.
TEST(AppControllerCalendar, aCalendarFolderChosenWhileRunningNamesTheNextRecording) {
    Harness h(json{{"calendar", true}});
    const fs::path base = h.home.root().parent_path();
    writeMeetingOfTheMoment(base / "calendars" / "work.ics", "Design review", *h.clock);
    writeMeetingOfTheMoment(base / "other" / "team.ics", "Budget review", *h.clock);
    AppController controller(h.home.root(), true, h.parts());
    ASSERT_TRUE(h.afterChange);

    const std::pair<std::optional<std::string>, std::optional<std::string>> steps[] = {
        {(base / "calendars").string(), "Design review"},
        {(base / "other").string(), "Budget review"},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [folder, title] : steps) {
        Config::update(std::vector<std::string>{"calendar_folder"}, folder ? std::optional<json>(*folder) : std::nullopt);
        h.afterChange();
        // The meetings of the folder before are not taken for this one.
        controller.tick();
        expectRecordingNamed(h, controller, title);
    }
    controller.finishForTermination();
}

// A large export (about 25 MB of past meetings) holding `title` at `now`,
// or no meeting of the moment at all; replaced whole, as an export is.
void writeLargeExport(const fs::path& file, const std::optional<std::string>& title, AppParts::Time now) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    text.reserve(size_t(26) << 20);
    const std::string notes(240, 'n');
    for (int i = 0; text.size() < (size_t(25) << 20); ++i) {
        const auto start = now - std::chrono::hours(24 * 400) - std::chrono::minutes(30 * i);
        text += "BEGIN:VEVENT\r\nUID:past-" + std::to_string(i) + "\r\nDTSTART:" + testsupport::calendarStamp(start) +
                "\r\nDTEND:" + testsupport::calendarStamp(start + std::chrono::minutes(25)) + "\r\nSUMMARY:Past " +
                std::to_string(i) + "\r\nDESCRIPTION:" + notes + "\r\nEND:VEVENT\r\n";
    }
    if (title)
        text += "BEGIN:VEVENT\r\nUID:review\r\nDTSTART:" + testsupport::calendarStamp(now - std::chrono::minutes(2)) +
                "\r\nDTEND:" + testsupport::calendarStamp(now + std::chrono::minutes(28)) + "\r\nSUMMARY:" + *title +
                "\r\nLOCATION:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n";
    text += "END:VCALENDAR\r\n";
    fs::create_directories(file.parent_path());
    const fs::path part = file.parent_path() / ".export.part";
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, file);
}

// Records at once after a change of the calendar, and tells what the
// recording is named after: its folder and its record.
void expectStartNamedAsTheCalendarStands(Harness& h, AppController& controller, const std::optional<std::string>& title,
                                         const std::string& step) {
    controller.toggle();
    ASSERT_NE(controller.session(), nullptr) << step;
    const auto made = std::make_shared<std::optional<fs::path>>();
    controller.session()->whenFolderMade([made](const fs::path& dir) { *made = dir; });
    ASSERT_TRUE(testbus::waitUntil([&] { return made->has_value(); }, std::chrono::seconds(60))) << step;
    const fs::path dir = **made;
    const std::string name = dir.filename().string();
    if (title)
        EXPECT_NE(name.find(*title), std::string::npos) << step << ": " << name;
    else
        EXPECT_EQ(name.find("review"), std::string::npos) << step << ": " << name;
    controller.toggle();
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }, std::chrono::seconds(60))) << step;
    const auto record = readJson(dir / "meta.json");
    EXPECT_EQ(record.contains("title") ? std::optional(record["title"].get<std::string>()) : std::nullopt, title)
        << step << ": " << record.dump();
    h.advance(60);
}

// A start right after the calendar changed names the meeting as it stands
// now, before the change has been read for the meetings held: a meeting
// renamed or removed in a large export, a folder named by an edit of
// config.json, and a calendar that is a link to a file that changed.
TEST(AppControllerCalendar, aStartRightAfterTheCalendarChangedNamesTheMeetingAsItStands) {
    Harness h(json{{"calendar", true}, {"calendar_folder", "~/calendars"}});
    const fs::path calendars = h.home.root().parent_path() / "calendars";
    const fs::path elsewhere = h.home.root().parent_path() / "elsewhere";
    writeLargeExport(calendars / "export.ics", "Design review", *h.clock);
    writeMeetingOfTheMoment(elsewhere / "team.ics", "Budget review", *h.clock);
    fs::create_directories(h.home.root().parent_path() / "linked");
    fs::create_symlink(elsewhere / "team.ics", h.home.root().parent_path() / "linked" / "team.ics");
    AppController controller(h.home.root(), true, h.parts());
    // What the calendar holds is read: a start finds it at once.
    ASSERT_TRUE(testbus::waitUntil([&] { return controller.currentContext().title == "Design review"; }, std::chrono::seconds(60)));
    expectStartNamedAsTheCalendarStands(h, controller, "Design review", "read before");

    writeLargeExport(calendars / "export.ics", "Design review moved", *h.clock);
    expectStartNamedAsTheCalendarStands(h, controller, "Design review moved", "renamed");
    writeLargeExport(calendars / "export.ics", std::nullopt, *h.clock);
    expectStartNamedAsTheCalendarStands(h, controller, std::nullopt, "removed");

    // Another folder named in config.json by hand, started at once.
    auto config = readJson(Config::path());
    config["calendar_folder"] = (h.home.root().parent_path() / "linked").string();
    std::ofstream(Config::path()) << config.dump();
    expectStartNamedAsTheCalendarStands(h, controller, "Budget review", "folder changed in config.json");

    writeMeetingOfTheMoment(elsewhere / "team.ics", "Budget review final", *h.clock);
    expectStartNamedAsTheCalendarStands(h, controller, "Budget review final", "linked file changed");
    controller.finishForTermination();
}

// A calendar folder chosen in the first-run wizard names the first recording
// after it, with no restart.
TEST(AppControllerCalendar, aCalendarFolderChosenInTheWizardNamesTheNextRecording) {
    Harness h(json{{"calendar", true}});
    auto parts = h.parts();
    parts.setupWindow = [&] {
        auto w = std::make_unique<FakeSetupWindow>();
        h.setup = w.get();
        return w;
    };
    const fs::path calendars = h.home.root().parent_path() / "calendars";
    writeMeetingOfTheMoment(calendars / "work.ics", "Design review", *h.clock);
    AppController controller(h.home.root(), true, parts);
    ASSERT_NE(h.setup, nullptr);
    // What the wizard's calendar row writes, and the wizard finishing.
    Config::update(std::vector<std::string>{"calendar_folder"}, json(calendars.string()));
    h.afterChange();
    h.setup->onFinished();
    ASSERT_TRUE(controller.automaticFeaturesStarted());
    expectRecordingNamed(h, controller, "Design review");
    controller.finishForTermination();
}

// While the first-run wizard is open the program is awake: the models are
// watched (a model judged then reaches the windows) and a recording
// stopped meanwhile is in the open recordings window once its record is
// written; automatic recording and the catch-up wait for the wizard.
TEST(AppControllerWizard, whatTheUserDoesWhileTheWizardIsOpenIsSeenAtOnce) {
    Harness h;
    auto parts = h.parts();
    parts.setupWindow = [&] {
        auto w = std::make_unique<FakeSetupWindow>();
        h.setup = w.get();
        return w;
    };
    std::function<void(const std::string&, AppParts::ModelJudgement)> judged;
    parts.modelWatch = [&](std::function<void(const std::string&, AppParts::ModelJudgement)> told)
        -> std::unique_ptr<AppParts::Lifetime> {
        judged = std::move(told);
        return std::make_unique<AppParts::Lifetime>();
    };
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(h.setup, nullptr);
    EXPECT_FALSE(controller.automaticFeaturesStarted());
    ASSERT_TRUE(judged) << "the models are not watched while the wizard is open";

    controller.showRecordings();
    ASSERT_NE(h.library, nullptr);
    ASSERT_TRUE(h.library->isVisible());
    const int before = h.library->reloads;
    judged("whisper", AppParts::ModelJudgement::ready);
    EXPECT_TRUE(testbus::waitUntil([&] { return h.library->reloads > before; }));

    controller.toggle();
    ASSERT_NE(controller.session(), nullptr);
    const auto dir = folderOf(controller);
    h.advance(5);
    const int beforeStop = h.library->reloads;
    controller.toggle();
    ASSERT_TRUE(testbus::waitUntil([&] { return fs::exists(dir / "meta.json"); }));
    EXPECT_TRUE(testbus::waitUntil([&] { return h.library->reloads > beforeStop; }));
    EXPECT_FALSE(controller.automaticFeaturesStarted());
    controller.finishForTermination();
}

// The live coordinator behind the controller: without its models the status
// window says so, and the recording goes on.
TEST(AppControllerLive, theLiveCoordinatorsSnapshotReachesTheStatusWindow) {
    Harness h(json{{"live_transcription", {{"enabled", true}}}});
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    StatusWindowAdapter* window = nullptr;
    keepMade(parts.statusWindow, window);
    const auto noModels = h.home.root().parent_path() / "NoModels";
    parts.liveTranscription = [noModels]() -> std::unique_ptr<LiveTranscriptionService> {
        return std::make_unique<LiveTranscriptionAdapter>(
            std::make_unique<LiveTranscriptionCoordinator>(LiveTranscriptionModelStore(noModels)));
    };
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    const QString missing = QString::fromStdString(UnpublishedModel::sentence(UnpublishedModel::Which::liveTranscript));
    ASSERT_TRUE(testbus::waitUntil([&] { return window->window().liveStatus()->text() == missing; }))
        << window->window().liveStatus()->text().toStdString();
    EXPECT_NE(controller.session(), nullptr);
    controller.stopSession("manual");
    controller.finishForTermination();
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
}

TEST(AppControllerLive, theCoordinatorsSnapshotConvertsEntryByEntry) {
    using State = LiveTranscriptState;
    LiveTranscriptionSnapshot from;
    from.isRecording = true;
    from.isEnabled = true;
    from.status = LiveTranscriptionStatus::error("engine failed");
    from.entries = {State::Entry::speech({State::Speaker::you, "hello", 1200, false}), State::Entry::resumed(),
                    State::Entry::speech({State::Speaker::them, "hi there", 3400, true})};
    auto to = serviceSnapshot(from);
    EXPECT_TRUE(to.isRecording);
    EXPECT_TRUE(to.isEnabled);
    EXPECT_EQ(to.status, LiveTranscriptSnapshot::Status::error);
    EXPECT_EQ(to.errorMessage, "engine failed");
    EXPECT_EQ(to.entries, (std::vector<LiveTranscriptSnapshot::Entry>{{false, "you", "hello", 1200, false},
                                                                      {true, "", "", 0, false},
                                                                      {false, "them", "hi there", 3400, true}}));
    from.status = LiveTranscriptionStatus(LiveTranscriptionStatus::Kind::modelMissing);
    to = serviceSnapshot(from);
    EXPECT_EQ(to.status, LiveTranscriptSnapshot::Status::modelMissing);
    EXPECT_EQ(to.errorMessage, "");
}

// The queue's failed run behind the controller: the real status window says
// why and what to do, from what the run left in the session folder, in the
// word its notice used; the notice's banner (no notification service
// answers on the test's bus) shows all of its text and keeps clear of the
// window, which grows under it to hold the sentence.
TEST(AppControllerSurfaces, aTranscriptionThatCannotFetchItsModelSaysWhyInTheStatusWindow) {
    Harness h;
    h.trayShown = false;  // no tray: the status window stays open, and the banner tells why first
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    StatusWindowAdapter* window = nullptr;
    keepMade(parts.statusWindow, window);
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    parts.notify = [&](const std::string& t, const std::string& b, const std::optional<fs::path>& o,
                       const std::optional<std::string>& r, bool brief) { notifications.post(t, b, o, r, brief); };
    // The pipeline's notices, from its thread, reach the banner as the running program's do.
    UserNoticeRoute notices([&notifications](const UserNotice& n) {
        QMetaObject::invokeMethod(
            &notifications, [&notifications, n] { notifications.post(n.title, n.body, n.opening, n.replacing, false); },
            Qt::QueuedConnection);
    });
    // The model's server is gone: nothing answers on its port.
    int port = 0;
    {
        testsupport::LoopbackServer gone;
        gone.start();
        port = gone.port();
    }
    const auto models = h.home.root().parent_path() / "models";
    parts.transcription = [port, models] {
        VerifiedModelStore::Manifest manifest{"m", "ggml-model.bin", "main",
                                              "http://127.0.0.1:" + std::to_string(port) + "/ggml-model.bin", 1000,
                                              std::string(64, '0')};
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<WhisperEngine>(WhisperModelStore(models, manifest),
                                                         WhisperRuntime::makeWhisperCPP(), std::vector<std::string>{},
                                                         600);
        options.onStop = [] { return std::optional<std::string>(); };
        return std::make_unique<TranscriptionCoordinator>(options);
    };
    h.home.session("2026.01.02-1000", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.5}});
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(window, nullptr);
    StatusWindow& status = window->window();
    controller.startAutomaticFeatures(false);  // the waiting session is queued

    QLabel* trouble = status.transcriptionTroubleLabel();
    // Why, what happens next, and where a model of one's own goes.
    const QString expected = QString::fromStdString(
        "Couldn't download the Whisper model: no connection. It tries again by itself when the computer is online. A "
        "Whisper model of your own (a ggml .bin file) can go at ");
    ASSERT_TRUE(testbus::waitUntil([&] { return trouble->text().startsWith(expected); }, std::chrono::seconds(30)))
        << trouble->text().toStdString();
    EXPECT_TRUE(trouble->text().contains("models/whisper/ggml-large-v3-turbo-q5_0.bin instead"));
    EXPECT_FALSE(trouble->isHidden());

    // One state, one word: the line under the state and the notice agree.
    ASSERT_TRUE(testbus::waitUntil([&] {
        return banner.panel() && banner.panel()->isVisible() &&
               banner.panel()->findChild<QLabel*>("update-banner.title")->text().contains("transcription");
    }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(status.isVisible());
    EXPECT_EQ(status.hintLabel()->text().toStdString(), "transcription is waiting · 2026.01.02-1000");
    auto* card = banner.panel();
    EXPECT_EQ(card->findChild<QLabel*>("update-banner.title")->text().replace('\n', ' ').toStdString(),
              "Vesk — transcription is waiting");
    // The whole notice: the meeting, why, and what to do.
    const QString detail = card->findChild<QLabel*>("update-banner.detail")->text().replace('\n', ' ');
    EXPECT_TRUE(detail.startsWith("2026.01.02-1000: " + expected)) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith("it is checked the first time it is used.")) << detail.toStdString();
    EXPECT_FALSE(detail.contains(QChar(0x2026)));
    // Clear of the window, which grew to hold the sentence; and when the user
    // moves the window under the card, the card moves aside.
    EXPECT_GT(status.panel()->height(), StatusWindow::restingHeight);
    EXPECT_FALSE(card->frameGeometry().intersects(status.panel()->frameGeometry()))
        << "card at y " << card->y() << ", window down to " << status.panel()->frameGeometry().bottom();
    status.panel()->move(card->x() + 40, card->y() + 20);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(card->frameGeometry().intersects(status.panel()->frameGeometry()))
        << "card at y " << card->y() << ", window down to " << status.panel()->frameGeometry().bottom();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Desk desk(area, {status.panel(), card});
    screenshots::checkBothLooks(status.panel(), "status-transcription-waiting");
    for (const auto& problem : screenshots::layoutProblems(card)) ADD_FAILURE() << "banner: " << problem;
    screenshots::saveBothLooks(&desk, "status-transcription-waiting-with-banner");
    banner.close(0);
    controller.finishForTermination();
}

// Offline, a meeting waits for Whisper's model, which its mirror (a closed
// port) cannot bring. The network path coming back tries it again, as its
// line promises. Then a model is copied into place by hand: the running
// copy's own watch checks it, and the meeting is transcribed with nothing
// pressed; no view keeps saying it waits for a connection.
TEST(AppControllerAutomatic, aModelCopiedInWhileOfflineIsCheckedAndTheWaitingMeetingTranscribedAtOnce) {
    Harness h(json{{"transcription", {{"engine", "whisper"}, {"language", "en"}, {"split_voices", false}}},
                   {"transcript_silence_filter", false}});
    int port = 0;
    {
        testsupport::LoopbackServer gone;
        gone.start();
        port = gone.port();
    }
    const std::string mirror = "http://127.0.0.1:" + std::to_string(port);
    platform::Environment::Scope environment(
        {{"HOME", h.home.root().parent_path().string()}, {"REGISTRY_URL", mirror}});
    auto parts = h.parts();
    parts.transcription = [] {
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<WhisperEngine>(WhisperModelStore(), WhisperRuntime::makeWhisperCPP(),
                                                         std::vector<std::string>{"en"}, 600);
        options.onStop = [] { return std::optional<std::string>(); };
        return std::make_unique<TranscriptionCoordinator>(options);
    };
    parts.modelWatch = AppParts::standard().modelWatch;
    const VerifiedModelStore store = WhisperModelStore().store;
    ASSERT_EQ(store.manifest().downloadURL.rfind(mirror + "/", 0), 0u) << store.manifest().downloadURL;
    ASSERT_EQ(store.modelFile(), SuppliedModel::whisperPlace());
    const auto dir = h.home.session("2026.01.02-1000", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.5}});
    const auto failedRuns = [&] {
        int runs = 0;
        for (const auto& line : pipelinetest::logLines(dir)) runs += line.rfind("transcription failed: ", 0) == 0;
        return runs;
    };
    auto row = [&] {
        auto item = SessionInventory::item(dir, PostProcessingPolicy::configured());
        return item ? RecordingLines::statusLine(*item, false) : std::string();
    };

    AppController controller(h.home.root(), true, std::move(parts));
    controller.startAutomaticFeatures(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return h.window->trouble.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(h.window->trouble->starts_with("Couldn't download the Whisper model: no connection. It tries again by "
                                               "itself when the computer is online."))
        << *h.window->trouble;
    EXPECT_EQ(row(), "No connection · tries again when online");
    EXPECT_EQ(failedRuns(), 1);

    // The network comes back (its mirror still doesn't answer): tried again.
    h.network->handle(false);
    h.network->handle(true);
    ASSERT_TRUE(testbus::waitUntil([&] { return failedRuns() == 2; }, std::chrono::seconds(60)));
    ASSERT_TRUE(testbus::waitUntil([&] { return h.window->trouble.has_value(); }, std::chrono::seconds(60)));

    // A model copied in (written beside it, then moved into place whole):
    // nothing is pressed; within a minute it is checked and the meeting is
    // on its way, and then it has its transcript (or whisper.cpp ran on it
    // and heard nothing in the tone). The decode's own time on a busy
    // machine is whisper.cpp's, so the transcript is given longer.
    const fs::path copy = store.modelFile().parent_path() / "copy.part";
    fs::create_directories(copy.parent_path());
    testsupport::writeTinyWhisperModel(copy);
    fs::rename(copy, store.modelFile());
    ASSERT_TRUE(testbus::waitUntil([&] { return pipelinetest::logHas(dir, "transcribing mic.caf (whisper)"); },
                                   std::chrono::seconds(60)))
        << testsupport::readText(dir / "transcribe.log");
    EXPECT_EQ(store.state().kind, VerifiedModelStore::State::Kind::ready);
    EXPECT_TRUE(pipelinetest::logHas(dir, "the whisper model is in place and checked now — transcribing again"));
    ASSERT_TRUE(testbus::waitUntil(
        [&] {
            return Transcript::read(dir).has_value() ||
                   pipelinetest::logHas(dir, "giving up: No speech was recognized");
        },
        std::chrono::seconds(150)))
        << testsupport::readText(dir / "transcribe.log");
    EXPECT_EQ(failedRuns(), 2);
    ASSERT_TRUE(testbus::waitUntil([&] { return !h.window->trouble.has_value(); }));
    EXPECT_NE(h.menu->transcription.value_or(""), "transcription is waiting · 2026.01.02-1000");
    EXPECT_EQ(row().find("No connection"), std::string::npos) << row();
    controller.finishForTermination();
}

// A meeting's run finds Whisper's model file still being written (a copy
// holds it open). The copy stops short and closes it: once the file has
// stayed so through its quiet period (shortened here), the running copy's
// watch tells it incomplete, and with nothing pressed the meeting and the
// views showing it say why it waits as the file stands now.
TEST(AppControllerAutomatic, aMeetingWaitingForAModelFileLeftCutShortSaysItIsIncomplete) {
    Harness h(json{{"transcription", {{"engine", "whisper"}, {"language", "en"}, {"split_voices", false}}},
                   {"transcript_silence_filter", false}});
    int port = 0;
    {
        testsupport::LoopbackServer gone;
        gone.start();
        port = gone.port();
    }
    platform::Environment::Scope environment({{"HOME", h.home.root().parent_path().string()},
                                              {"REGISTRY_URL", "http://127.0.0.1:" + std::to_string(port)}});
    constexpr std::chrono::milliseconds quiet(2000);
    auto parts = h.parts();
    parts.transcription = [quiet] {
        WhisperModelStore models;
        models.store.setSettledAfter(quiet);
        TranscriptionCoordinator::Options options;
        options.engine = std::make_shared<WhisperEngine>(models, WhisperRuntime::makeWhisperCPP(),
                                                         std::vector<std::string>{"en"}, 600);
        options.onStop = [] { return std::optional<std::string>(); };
        return std::make_unique<TranscriptionCoordinator>(options);
    };
    struct Watching final : AppParts::Lifetime {
        explicit Watching(std::vector<ModelWatch::Watched> models, ModelWatch::Handler handler)
            : watch(std::move(models), std::move(handler)) {}
        ModelWatch watch;
    };
    parts.modelWatch = [quiet](std::function<void(const std::string&, AppParts::ModelJudgement)> judged)
        -> std::unique_ptr<AppParts::Lifetime> {
        VerifiedModelStore store = WhisperModelStore().store;
        store.setSettledAfter(quiet);
        return std::make_unique<Watching>(std::vector<ModelWatch::Watched>{{"whisper", store}},
                                          [judged](const std::string& engine, ModelWatch::Event event) {
                                              if (event == ModelWatch::Event::incomplete)
                                                  judged(engine, AppParts::ModelJudgement::incomplete);
                                          });
    };
    const VerifiedModelStore store = WhisperModelStore().store;
    const fs::path whole = h.home.root().parent_path() / "whole.bin";
    testsupport::writeTinyWhisperModel(whole);
    const std::string model = testsupport::readText(whole);
    fs::create_directories(store.modelFile().parent_path());
    const int copy = ::open(store.modelFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(::write(copy, model.data(), model.size() / 4), static_cast<ssize_t>(model.size() / 4));
    const auto dir = h.home.session("2026.01.02-1000", {{"files", {{"mic", "mic.caf"}}}}, {{"mic.caf", 0.5}});
    const auto troubleSays = [&](const std::string& words) {
        return h.window->trouble && h.window->trouble->find(words) != std::string::npos;
    };

    AppController controller(h.home.root(), true, std::move(parts));
    controller.startAutomaticFeatures(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return troubleSays("is still being written"); }, std::chrono::seconds(60)))
        << h.window->trouble.value_or("(no trouble shown)");

    // The copy writes a little more, still short of the whole, and ends.
    ASSERT_EQ(::write(copy, model.data() + model.size() / 4, model.size() / 4), static_cast<ssize_t>(model.size() / 4));
    ASSERT_EQ(::close(copy), 0);
    ASSERT_TRUE(testbus::waitUntil([&] { return troubleSays("is incomplete"); }, std::chrono::seconds(60)))
        << h.window->trouble.value_or("(no trouble shown)");
    EXPECT_TRUE(troubleSays("Copy the whole model to " + store.modelFile().string())) << *h.window->trouble;
    EXPECT_TRUE(pipelinetest::logHas(dir, "the whisper model file in place has stopped changing — trying again"))
        << testsupport::readText(dir / "transcribe.log");
    const auto trouble = TranscriptionTrouble::read(dir);
    ASSERT_TRUE(trouble);
    EXPECT_NE(trouble->detail.find("is incomplete"), std::string::npos) << trouble->detail;
    EXPECT_FALSE(trouble->gaveUp);
    EXPECT_EQ(fs::file_size(store.modelFile()), model.size() / 4 * 2);
    controller.finishForTermination();
}

// The tray's line and the status window's name the same number of meetings
// waiting behind the one being transcribed, whether they were there when
// its run began or were queued while it runs.
TEST(AppControllerSurfaces, theTrayAndTheStatusWindowCountTheSameMeetingsWaiting) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installTray(parts);  // the real tray menu, with no tray host on the test's bus
    MadeWindows made(parts);
    // The engine holds the first run until the test lets it go.
    std::promise<void> letGo;
    std::shared_future<void> goes = letGo.get_future().share();
    struct LetGo {
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!done) promise.set_value();
            done = true;
        }
        ~LetGo() { (*this)(); }
    } release{letGo};
    auto engine = std::make_shared<pipelinetest::ScriptedEngine>(
        "scripted", TranscriptionInput::perTrack, [goes](const fs::path&, int) {
            goes.wait();
            return std::vector<TranscriptSegment>{pipelinetest::line(0.1, 0.9, "hello there")};
        });
    parts.transcription = [engine] {
        TranscriptionCoordinator::Options options;
        options.engine = engine;
        options.onStop = [] { return std::optional<std::string>(); };
        return std::make_unique<TranscriptionCoordinator>(options);
    };
    const json files = {{"files", {{"mic", "mic.caf"}}}};
    h.home.session("2026.01.02-1000", files, {{"mic.caf", 0.5}});
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(made.tray, nullptr);
    ASSERT_NE(made.status, nullptr);
    QAction* trayLine = made.tray->transcriptionLabel;
    StatusWindow& status = made.status->window();
    QLabel* waiting = status.processing()->queue();
    controller.startAutomaticFeatures(false);  // the waiting session is queued, and its run begins
    ASSERT_TRUE(testbus::waitUntil([&] { return engine->calls.load() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(testbus::waitUntil([&] { return trayLine->text() == "transcribing 2026.01.02-1000"; }))
        << trayLine->text().toStdString();
    EXPECT_TRUE(waiting->isHidden());

    // Two more meetings stop while it runs.
    for (const char* name : {"2026.01.02-1100", "2026.01.02-1200"})
        controller.transcription().enqueue(h.home.session(name, files, {{"mic.caf", 0.5}}));
    ASSERT_TRUE(testbus::waitUntil([&] {
        return trayLine->text() == "transcribing 2026.01.02-1000 · 2 queued" && waiting->text() == "2 more waiting";
    })) << trayLine->text().toStdString() << " / " << waiting->text().toStdString();
    EXPECT_TRUE(trayLine->isVisible());
    EXPECT_FALSE(waiting->isHidden());
    screenshots::checkBothLooks(status.panel(), "status-transcribing-two-waiting");

    // Once all three are done, neither names any.
    release();
    ASSERT_TRUE(testbus::waitUntil([&] { return !trayLine->isVisible() && status.processing()->isHidden(); },
                                   std::chrono::seconds(60)))
        << trayLine->text().toStdString();
    EXPECT_EQ(engine->calls.load(), 3);
    controller.transcription().waitUntilIdle();
    controller.finishForTermination();
}

}  // namespace

#include "FakePortal.h"
#include "platform/input/InputLayer.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace {

// The taskbar switch of the settings window and the status window of the
// running copy (offscreen): the window is the program's entry in the
// taskbar, minimised there while not in use.
TEST(AppControllerTaskbar, theSwitchKeepsTheStatusWindowInTheTaskbarAndSwitchingItOnBringsItForward) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    StatusWindowAdapter* status = nullptr;
    SettingsWindowAdapter* settings = nullptr;
    keepMade(parts.statusWindow, status);
    keepMade(parts.settingsWindow, settings);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(status, nullptr);
    QWidget* panel = status->window().panel();

    // On by default: in the taskbar from the start, not on screen.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isMinimized());
    EXPECT_FALSE(status->isVisible());
    // Brought up and closed, it goes back to the taskbar.
    controller.bringStatusWindowForward();
    EXPECT_TRUE(status->isVisible());
    panel->close();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->isMinimized());

    controller.showSettings();
    ASSERT_NE(settings, nullptr);
    auto* taskbar = settings->window().findChild<VeskSwitch*>("icons.dock");
    ASSERT_NE(taskbar, nullptr);
    EXPECT_TRUE(taskbar->isOn());
    taskbar->click();
    EXPECT_FALSE(Config::flag(Config::Key::dockIcon, Config::load()));
    // Off: out of the taskbar, and a closed window leaves nothing there.
    EXPECT_FALSE(panel->isVisible());
    controller.bringStatusWindowForward();
    EXPECT_FALSE(panel->isMinimized());
    panel->close();
    EXPECT_FALSE(panel->isVisible());
    // The tray icon still shows: nothing to say.
    EXPECT_TRUE(h.notices.empty());

    // On again: the program comes forward.
    settings->window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings->window()));
    taskbar->click();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(panel));
    controller.finishForTermination();
}

struct Said {
    std::string title, body;
    bool operator==(const Said&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Said& s) { return out << s.title << " | " << s.body; }

std::vector<Said> said(const std::vector<Notice>& notices) {
    std::vector<Said> out;
    for (const auto& n : notices) out.push_back({n.title, n.body});
    return out;
}

const std::string noTrayBody =
    "Vesk keeps its window open. For the tray icon, turn on AppIndicator support (on GNOME, the AppIndicator "
    "extension) or start a panel with a system tray.";
const std::string alsoNoTaskbar =
    " The taskbar entry is off too, so once the window is closed nothing of Vesk stays on screen: open Vesk again "
    "from the application menu or a terminal to bring it back.";
const Said bothOff{"Vesk is out of sight",
                   "The tray icon and the taskbar entry are both off, so once its windows are closed nothing of Vesk "
                   "stays on screen. To bring its window back, open Vesk again from the application menu or a "
                   "terminal."};
const Said noTrayHereAndTaskbarOff{
    "Vesk is out of sight",
    "This desktop shows no tray icons and the taskbar entry is off, so once its windows are closed nothing of Vesk "
    "stays on screen. To bring its window back, open Vesk again from the application menu or a terminal."};

// Whatever the two switches and the desktop leave, the program is never out
// of sight without saying so: at the start and when a switch changes.
TEST(AppControllerTaskbar, neitherATrayIconNorATaskbarEntryIsNeverSilent) {
    struct Start {
        json config;
        bool trayHost;
        std::vector<Said> notices;
        bool inTaskbar, windowUp;
    };
    const Start starts[] = {
        {json::object(), true, {}, true, false},
        {{{"menu_bar_icon", false}}, true, {}, true, false},  // the taskbar entry stays
        {{{"dock_icon", false}}, true, {}, false, false},     // the tray icon stays
        {{{"menu_bar_icon", false}, {"dock_icon", false}}, true, {bothOff}, false, false},
        {{{"menu_bar_icon", false}, {"dock_icon", false}}, false, {bothOff}, false, false},
        {json::object(), false, {{"This desktop shows no tray icons", noTrayBody}}, true, true},
        {{{"dock_icon", false}}, false, {{"This desktop shows no tray icons", noTrayBody + alsoNoTaskbar}}, false, true},
    };
    for (const auto& c : starts) {
        Harness h(c.config);
        h.trayShown = c.trayHost;
        AppController controller(h.home.root(), true, h.parts());
        EXPECT_EQ(said(h.notices), c.notices) << c.config.dump() << " host " << c.trayHost;
        EXPECT_EQ(h.window->inTaskbar, c.inTaskbar) << c.config.dump();
        EXPECT_EQ(h.window->visible, c.windowUp) << c.config.dump();
        controller.finishForTermination();
    }

    // Switched by hand while the program runs.
    struct Change {
        json config;
        std::vector<Said> notices;  // said by this change
        int fronts;                 // the status window brought forward
    };
    const auto run = [](bool trayHost, const std::vector<Change>& changes) {
        Harness h;
        h.trayShown = trayHost;
        AppController controller(h.home.root(), true, h.parts());
        for (const auto& c : changes) {
            h.notices.clear();
            const int fronts = h.window->fronts;
            h.home.writeConfig(Harness::withDefaults(c.config));
            h.applyChange(SettingsChange{SettingsChange::Kind::icons, false, {}});
            EXPECT_EQ(said(h.notices), c.notices) << c.config.dump() << " host " << trayHost;
            EXPECT_EQ(h.window->fronts - fronts, c.fronts) << c.config.dump() << " host " << trayHost;
            EXPECT_EQ(h.menu->visible, c.config.value("menu_bar_icon", true)) << c.config.dump();
        }
        controller.finishForTermination();
    };
    run(true, {
                  {{{"menu_bar_icon", false}}, {}, 0},
                  {{{"menu_bar_icon", false}, {"dock_icon", false}}, {bothOff}, 0},
                  {{{"menu_bar_icon", false}, {"dock_icon", false}}, {}, 0},  // no change, nothing said again
                  {{{"menu_bar_icon", false}}, {}, 1},                        // on: forward
                  {{{"dock_icon", false}}, {}, 0},
                  {{{"menu_bar_icon", false}, {"dock_icon", false}}, {bothOff}, 0},
              });
    run(false, {
                   {{{"dock_icon", false}}, {noTrayHereAndTaskbarOff}, 0},
                   {json::object(), {}, 1},
               });

    interface_language::Scope russian(InterfaceLanguage::russian);
    Harness h(json{{"menu_bar_icon", false}, {"dock_icon", false}});
    AppController controller(h.home.root(), true, h.parts());
    EXPECT_EQ(said(h.notices),
              std::vector<Said>({{"Vesky не видно",
                                  "Значок в трее и значок на панели задач выключены, поэтому, когда окна закроют, от "
                                  "Vesky на экране ничего не останется. Чтобы вернуть окно, откройте Vesky ещё раз — "
                                  "из меню приложений или из терминала."}}));
    controller.finishForTermination();
}

// The notice of a program out of sight, as the banner shows it where no
// notification service answers.
TEST(AppControllerTaskbar, theOutOfSightNoticeReadsWholeInTheBanner) {
    UpdateBanner banner;
    Notifications notifications(true, &banner);
    Harness h(json{{"menu_bar_icon", false}, {"dock_icon", false}});
    auto parts = h.parts();
    parts.notify = [&](const std::string& t, const std::string& b, const std::optional<fs::path>& o,
                       const std::optional<std::string>& r, bool brief) { notifications.post(t, b, o, r, brief); };
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_TRUE(testbus::waitUntil([&] { return banner.panel() && banner.panel()->isVisible(); },
                                   std::chrono::seconds(20)));
    auto* card = banner.panel();
    EXPECT_EQ(card->findChild<QLabel*>("update-banner.title")->text().toStdString(), bothOff.title);
    EXPECT_EQ(card->findChild<QLabel*>("update-banner.detail")->text().replace('\n', ' ').toStdString(), bothOff.body);
    for (const auto& problem : screenshots::layoutProblems(card)) ADD_FAILURE() << "banner: " << problem;
    screenshots::saveBothLooks(card, "notice-banner-out-of-sight");
    banner.close(0);
    controller.finishForTermination();
}

// The main menu's keys in the real windows of the running copy (offscreen),
// beside the real tray's: Close and Minimise act on the window in front,
// Settings, Import and Quit work from any window, the edit keys act on its
// fields. Ctrl+W closes the window although the tray's "Show Vesk window"
// has the same key, and the tray's other keys still work.
TEST(AppMainMenu, itsKeysWorkInEveryWindowAndTheWindowsOwnCommandWinsOverTheTrays) {
    Harness h;
    SetupState::markCompleted(SetupState::path());
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    installTray(parts);
    MadeWindows made(parts);
    auto& [tray, status, setup, settings, library, about, feedback] = made;
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(status, nullptr);
    int showWindowKeys = 0;
    tray->onShowWindow = [&, show = tray->onShowWindow] {
        ++showWindowKeys;
        if (show) show();
    };

    // The delegate as the start-up wires it, with the quit question answered
    // "Keep recording" during a recording of 65 s.
    AppDelegate delegate;
    int imports = 0, quits = 0;
    std::vector<std::string> questions;
    delegate.onShowSettings = [&] { controller.showSettings(); };
    delegate.onImport = [&] { ++imports; };
    delegate.quitGate.recordingElapsed = [] { return std::optional<double>(65); };
    delegate.confirmQuit = [&](const QString& message, const QString&, const QString&, const QString&) {
        questions.push_back(message.toStdString());
        return false;
    };
    delegate.quitApplication = [&] { ++quits; };
    std::unique_ptr<QMenu> menu(MainMenu::build(&delegate, std::nullopt));

    // A key pressed in `window`, where the user types: at its focused widget.
    auto press = [](QWidget* window, Qt::Key key) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) return false;
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key, Qt::ControlModifier);
        QCoreApplication::processEvents();
        return true;
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> window;
    };
    const std::vector<Case> windows = {
        {"recordings", [&] { controller.showRecordings(); },
         [&]() -> QWidget* { return library ? library->window().panel : nullptr; }},
        {"settings", [&] { controller.showSettings(); },
         [&]() -> QWidget* { return settings ? &settings->window() : nullptr; }},
        {"about", [&] { controller.showAbout(); }, [&]() -> QWidget* { return about ? about->panel() : nullptr; }},
        {"feedback", [&] { controller.showFeedback(); },
         [&]() -> QWidget* { return feedback && feedback->window() ? feedback->window()->panel() : nullptr; }},
    };
    for (const auto& c : windows) {
        SCOPED_TRACE(c.name);
        c.open();
        QWidget* window = c.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(press(window, Qt::Key_M));
        EXPECT_TRUE(window->isMinimized());
        c.open();
        ASSERT_TRUE(press(window, Qt::Key_W));
        EXPECT_FALSE(window->isVisible());

        c.open();
        ASSERT_TRUE(press(window, Qt::Key_I));
        ASSERT_TRUE(press(window, Qt::Key_Q));
        ASSERT_TRUE(press(window, Qt::Key_L));  // the tray's "Manage recordings…"
        window->close();
    }
    EXPECT_EQ(imports, 4);
    EXPECT_EQ(questions, std::vector<std::string>(4, "Quit while a recording is running? It has been going for 1:05."));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(showWindowKeys, 0);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(library->window().panel->isVisible());

    // Ctrl+, opens Settings from the recordings window; the edit keys act on
    // the field that has the keyboard.
    QWidget* panel = library->window().panel;
    ASSERT_FALSE(settings->window().isVisible());
    ASSERT_TRUE(press(panel, Qt::Key_Comma));
    EXPECT_TRUE(settings->window().isVisible());
    auto* search = library->window().sidebar->search();
    ASSERT_NE(search, nullptr);
    controller.showRecordings();
    search->setText("standup");
    search->setFocus();
    ASSERT_TRUE(press(panel, Qt::Key_A));
    ASSERT_TRUE(press(panel, Qt::Key_X));
    EXPECT_EQ(search->text(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "standup");
    ASSERT_TRUE(press(panel, Qt::Key_V));
    ASSERT_TRUE(press(panel, Qt::Key_V));
    EXPECT_EQ(search->text(), "standupstandup");

    // The status window, in the taskbar by default, goes back there.
    QWidget* statusPanel = status->window().panel();
    controller.bringStatusWindowForward();
    ASSERT_TRUE(press(statusPanel, Qt::Key_W));
    EXPECT_TRUE(statusPanel->isVisible());
    EXPECT_TRUE(statusPanel->isMinimized());
    EXPECT_EQ(showWindowKeys, 0);
    controller.finishForTermination();
}

// The mark key as a recording meets it, with the real pill and notes panel.
void notesThrough(AppParts& parts, platform::InputLayer layer, MeetingNotesAdapter<MeetingNotesService>*& made) {
    parts.meetingNotes = [layer, &made]() -> std::unique_ptr<MeetingNotesService> {
        auto notes = std::make_unique<MeetingNotesAdapter<MeetingNotesService>>(layer);
        made = notes.get();
        return notes;
    };
}

long binds(const testinput::FakePortal& portal) {
    const auto methods = portal.methods();
    return std::count(methods.begin(), methods.end(), "BindShortcuts");
}

TEST(AppControllerMarkKey, inAWaylandSessionTheDesktopPortalBindsTheKeyAtTheFirstRecordingAndAPressMarksIt) {
    testinput::FakePortal portal(testbus::BusEnvironment::bus().address(), {});
    ASSERT_TRUE(portal.ready());
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    notesThrough(parts, platform::InputLayer::portals, notes);
    RecordingPillAdapter* pill = nullptr;
    keepMade(parts.pill, pill);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_TRUE(notes && pill);
    EXPECT_EQ(binds(portal), 0);  // asked at the first recording, not before

    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    const auto dir = folderOf(controller);
    ASSERT_TRUE(testbus::waitUntil([&] { return portal.bound(); }));
    EXPECT_EQ(portal.boundId(), "mark");
    EXPECT_EQ(portal.preferredTrigger(), "CTRL+ALT+m");
    EXPECT_EQ(pill->pill().content()->flag()->accessibleName().toStdString(), "Mark an important moment (Ctrl+Alt+M)");

    h.advance(12);
    portal.activate(true);
    portal.activate(false);
    ASSERT_TRUE(testbus::waitUntil([&] { return MeetingNotes::readMarks(dir).size() == 1; }));
    EXPECT_EQ(MeetingNotes::readMarks(dir), std::vector<int64_t>{12000});
    controller.stopSession("manual");

    // Between recordings a press marks nothing (it has reached the
    // controller before the next recording starts, and every mark is
    // written by the quit's end); the next recording asks nothing more.
    portal.activate(true);
    portal.activate(false);
    ASSERT_TRUE(testbus::delivered(portal.connection(), QDBusConnection::sessionBus().baseService()));
    h.advance(60);
    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    const auto next = folderOf(controller);
    EXPECT_EQ(binds(portal), 1);
    controller.stopSession("manual");
    controller.finishForTermination();
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
    EXPECT_EQ(MeetingNotes::readMarks(dir).size(), 1u);
    EXPECT_TRUE(MeetingNotes::readMarks(next).empty());
}

TEST(AppControllerMarkKey, withNeitherX11NorThePortalThePillAndTheNotesSaySoInsteadOfNamingTheKey) {
    Harness h;
    auto parts = h.parts();
    installRecordingSurfaces(parts);
    installLibrarySurfaces(parts);
    parts.setupWindow = nullptr;
    MeetingNotesAdapter<MeetingNotesService>* notes = nullptr;
    notesThrough(parts, platform::InputLayer::none, notes);
    RecordingPillAdapter* pill = nullptr;
    keepMade(parts.pill, pill);
    AppController controller(h.home.root(), true, std::move(parts));
    ASSERT_TRUE(notes && pill);

    ASSERT_TRUE(controller.startSession(RecordingTrigger::manual, {}));
    EXPECT_EQ(pill->pill().content()->flag()->accessibleName().toStdString(),
              "Mark an important moment (no mark key on this desktop)");
    const auto dir = folderOf(controller);
    controller.toggleNotes();
    ASSERT_TRUE(notes->panel().isShown());
    EXPECT_EQ(notes->panel().window()->hintLabel()->text().toStdString(),
              "The summary takes these as what mattered. Ctrl+Return marks the moment. This desktop lets no program "
              "have a key that works in every window, so there is no mark key here.");
    // Marks still come from the pill.
    h.advance(5);
    pill->pill().content()->flag()->click();
    EXPECT_TRUE(testbus::waitUntil([&] { return MeetingNotes::readMarks(dir) == std::vector<int64_t>{5000}; }));
    controller.stopSession("manual");
    controller.finishForTermination();
    controller.keepUnsavedNotes();  // the notes' writer is done before the test
}

}  // namespace
