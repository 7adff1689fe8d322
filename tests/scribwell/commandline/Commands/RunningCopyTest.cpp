// `record` and `setup` against a running copy on the test's private session
// bus, and the request protocol between copies.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <functional>
#include <thread>

#include "Child.h"
#include "PrivateBus.h"
#include "scribwell/commandline/RunningCopy/RecordRequest.h"
#include "scribwell/commandline/RunningCopy/RunningCopyExchange.h"
#include "scribwell/core/Setup/SetupState.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace scribwell;
using Action = RecordRequest::Action;

namespace {

// This process stops standing in for a running copy.
void releaseName() { QDBusConnection::sessionBus().interface()->unregisterService(RunningCopyExchange::runningCopyName); }

TEST(RecordRequest, decodesOnlyAnIdentifierAndAnExactAction) {
    struct Case {
        std::optional<QString> object;
        std::optional<Action> action;
    };
    const Case cases[] = {
        {QString("ID start"), Action::start}, {QString("ID toggle"), Action::toggle},
        {QString("ID stop"), Action::stop},   {QString("ID Start"), std::nullopt},
        {QString("ID pause"), std::nullopt},  {QString("ID  start"), std::nullopt},
        {QString("ID"), std::nullopt},        {QString("ID start now"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = RecordRequest::decode(c.object);
        EXPECT_EQ(decoded ? std::optional(decoded->second) : std::nullopt, c.action)
            << (c.object ? c.object->toStdString() : "none");
        if (decoded) {
            EXPECT_EQ(decoded->first, "ID");
        }
    }
}

TEST(RecordRequest, eachClientSeesOnlyItsOwnAcknowledgement) {
    std::vector<Action> handled;
    auto server = RecordRequest::observe([&](Action a) { handled.push_back(a); });
    QElapsedTimer clock;
    // No copy holds the bus name: the answer comes at once, not after the wait
    // (the observer alone does not make a running copy).
    clock.start();
    EXPECT_FALSE(RecordRequest::askRunningApp(Action::stop, 60.0));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(handled.empty());
    // This process stands in for the running copy from here on.
    ASSERT_TRUE(platform::DistributedNotifications::claimName(RunningCopyExchange::runningCopyName));
    clock.restart();
    EXPECT_TRUE(RecordRequest::askRunningApp(Action::stop, 4.0));
    EXPECT_LT(clock.elapsed(), 3900);  // answered before the deadline
    EXPECT_EQ(handled, std::vector{Action::stop});

    // A stray acknowledgement for another identifier does not answer this client.
    auto stray = RecordRequest::observe([](Action) {});
    server.reset();
    stray.reset();
    platform::DistributedNotifications::post(RecordRequest::acknowledged, "SOMEONE-ELSE");
    clock.restart();
    EXPECT_FALSE(RecordRequest::askRunningApp(Action::start, 0.5));
    EXPECT_GE(clock.elapsed(), 450);
    clock.restart();
    EXPECT_FALSE(SetupRequest::askRunningApp(0));
    EXPECT_LT(clock.elapsed(), 1000);  // no waiting at all
    releaseName();
}

TEST(RecordRequest, anAnswerRepeatsTheIdentifierAloneOrWithOneWord) {
    const struct {
        const char* object;
        std::optional<QString> detail;
    } cases[] = {
        {"ID", QString()},    {"ID stopped", QString("stopped")}, {"ID idle", QString("idle")},
        {"ID ", std::nullopt}, {"IDX", std::nullopt},              {"IDX stopped", std::nullopt},
        {"XID", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(RunningCopyExchange::answerTo("ID", c.object), c.detail) << c.object;
}

// A stop is answered first with what it found, then with the identifier
// alone, which is all a client of an earlier version looks for. A start is
// answered as taken, then as done once the copy has tried it: started, or
// failed and why.
TEST(RecordRequest, aStopSaysWhatItFoundBeforeTheBareAnswerAndAStartHowItWent) {
    bool recording = true;
    bool startFails = false;
    std::vector<Action> handled;
    auto server = RecordRequest::observe(
        [&](Action a) {
            handled.push_back(a);
            recording = a != Action::stop && !startFails;
        },
        [&] { return recording; }, [] { return std::string("no room for the meeting"); });
    std::vector<QString> answers;
    auto client = platform::DistributedNotifications::observe(RecordRequest::acknowledged,
                                                              [&](const QString& object) { answers.push_back(object); });
    // Another client of the bus: a call to it comes back after whatever this
    // process posted before it.
    auto other = QDBusConnection::connectToBus(QString::fromStdString(testbus::BusEnvironment::bus().address()), "other");
    auto ask = [&](const QString& object, size_t expected) {
        answers.clear();
        platform::DistributedNotifications::post(RecordRequest::request, object);
        EXPECT_TRUE(testbus::waitUntil([&] { return answers.size() >= expected; })) << object.toStdString();
        // Every answer posted by now has come back: nothing more comes.
        EXPECT_TRUE(testbus::delivered(QDBusConnection::sessionBus(), other.baseService()));
        return answers;
    };
    EXPECT_EQ(ask("A stop", 2), (std::vector<QString>{"A stopped", "A"}));
    EXPECT_EQ(ask("B stop", 2), (std::vector<QString>{"B idle", "B"}));
    EXPECT_EQ(ask("C start", 3), (std::vector<QString>{"C starting", "C", "C started"}));
    EXPECT_EQ(ask("D start", 1), std::vector<QString>{"D"});  // already recording: nothing to start
    EXPECT_EQ(ask("E toggle", 1), std::vector<QString>{"E"});
    // A copy saving its recording on the way out says so when it gets to the request.
    {
        RecordRequest::SavingAnnouncement saving;
        EXPECT_EQ(ask("F stop", 2), (std::vector<QString>{"F saving", "F"}));
    }
    startFails = true;
    EXPECT_EQ(ask("G toggle", 3), (std::vector<QString>{"G starting", "G", "G failed no room for the meeting"}));
    EXPECT_EQ(handled, (std::vector{Action::stop, Action::stop, Action::start, Action::start, Action::toggle,
                                    Action::stop, Action::toggle}));
    QDBusConnection::disconnectFromBus("other");
}

// The child asks while this process turns its event loop, so that a
// stand-in running copy here can answer.
apptest::Outcome runAnswered(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(apptest::executable().string()), arguments);
    if (!testbus::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(15))) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return apptest::collect(process);
}

TEST(RecordCommand, failsWhenNoCopyAnswersAndSaysWhatAStopDid) {
    testsupport::TempDir home;
    const auto environment = apptest::environmentFor(home.path());
    // Nothing runs: nothing was done, and a script can tell.
    for (const char* action : {"start", "stop", "toggle"}) {
        auto outcome = runAnswered({"record", action}, environment);
        EXPECT_EQ(outcome.status, 1) << action;
        EXPECT_EQ(outcome.out, "") << action;
        EXPECT_EQ(outcome.err,
                  "Error: Vesk isn't running. Start it from the applications menu, or run `scribwell` in a terminal.\n")
            << action;
    }

    // This process stands in for a running copy that records.
    bool recording = true;
    auto copy = RecordRequest::observe([&](Action a) { recording = a == Action::start || (a == Action::toggle && !recording); },
                                       [&] { return recording; });
    ASSERT_TRUE(platform::DistributedNotifications::claimName(RunningCopyExchange::runningCopyName));
    struct Case {
        const char* action;
        const char* out;
    };
    const Case cases[] = {
        {"stop", "Recording stopped.\n"}, {"stop", "Nothing was recording.\n"}, {"start", ""}, {"toggle", ""}};
    for (const auto& c : cases) {
        auto outcome = runAnswered({"record", c.action}, environment);
        EXPECT_EQ(outcome.status, 0) << c.action << outcome.err;
        EXPECT_EQ(outcome.out, c.out) << c.action;
        EXPECT_EQ(outcome.err, "") << c.action;
    }
    EXPECT_FALSE(recording);

    // A copy whose start fails says why, and the command fails with it.
    copy = RecordRequest::observe([](Action) {}, [] { return false; },
                                  [] { return std::string("can't create the session folder: No space left on device"); });
    for (const char* action : {"start", "toggle"}) {
        auto outcome = runAnswered({"record", action}, environment);
        EXPECT_EQ(outcome.status, 1) << action;
        EXPECT_EQ(outcome.out, "") << action;
        EXPECT_EQ(outcome.err,
                  "Error: Vesk could not start recording: can't create the session folder: No space left on device\n")
            << action;
    }

    // A copy of an earlier version answers with the identifier alone: the
    // stop reached it, and nothing more is said.
    copy.reset();
    auto older = platform::DistributedNotifications::observe(RecordRequest::request, [](const QString& object) {
        if (auto decoded = RecordRequest::decode(object))
            platform::DistributedNotifications::post(RecordRequest::acknowledged, decoded->first);
    });
    for (const char* action : {"stop", "start"}) {
        auto outcome = runAnswered({"record", action}, environment);
        EXPECT_EQ(outcome.status, 0) << action << outcome.err;
        EXPECT_EQ(outcome.out, "") << action;
    }
    releaseName();
}

// A stop asked while the running copy saves its recording on the way out
// (too busy to read it, and ending right after) hears that the recording is
// being saved; a stop whose copy ends while it waits stops waiting.
TEST(RecordCommand, aStopWhileTheCopySavesOnItsWayOutSaysSoAndACopyThatEndsEndsTheWait) {
    testsupport::TempDir home;
    const auto environment = apptest::environmentFor(home.path());
    ASSERT_TRUE(platform::DistributedNotifications::claimName(RunningCopyExchange::runningCopyName));
    auto ask = [&](const std::function<void(QProcess&)>& meanwhile) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start(QString::fromStdString(apptest::executable().string()), {"record", "stop"});
        meanwhile(process);
        auto outcome = apptest::collect(process);
        return std::make_pair(outcome, clock.elapsed());
    };
    {
        RecordRequest::SavingAnnouncement saving;
        // This thread is held as by the save: nothing here reads the request.
        auto [outcome, took] = ask([](QProcess& p) { p.waitForFinished(15000); });
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "The recording is being saved.\n");
        EXPECT_LT(took, 3500);  // not the four seconds a copy that never answers takes
    }
    {
        // The copy ends between the request and any answer.
        auto ending = platform::DistributedNotifications::observe(RecordRequest::request, [](const QString&) { releaseName(); });
        auto [outcome, took] = ask([](QProcess& p) { testbus::waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(15)); });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find("Vesk isn't running."), std::string::npos) << outcome.err;
        EXPECT_LT(took, 3500);
    }
    releaseName();
}

// A copy that holds its bus name but whose window thread is held (here this
// thread, which reads nothing while the command waits) runs all the same:
// the command says it is busy and fails, and the request, read once the copy
// is free and its sender gone, changes nothing.
TEST(RecordCommand, aCopyThatRunsButDoesNotAnswerIsBusyAndALateRequestChangesNothing) {
    testsupport::TempDir home;
    const auto environment = apptest::environmentFor(home.path());
    std::vector<Action> handled;
    auto copy = RecordRequest::observe([&](Action a) { handled.push_back(a); }, [] { return true; });
    ASSERT_TRUE(platform::DistributedNotifications::claimName(RunningCopyExchange::runningCopyName));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(apptest::executable().string()), {"record", "stop"});
    ASSERT_TRUE(process.waitForFinished(15000));
    const auto outcome = apptest::collect(process);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: Vesk is running but did not answer within 4 seconds: it is busy. Try again in a moment.\n");
    // Free again, the copy reads the request: it came before a call that
    // another client makes now.
    auto other = QDBusConnection::connectToBus(QString::fromStdString(testbus::BusEnvironment::bus().address()), "other");
    ASSERT_TRUE(testbus::delivered(other, QDBusConnection::sessionBus().baseService()));
    EXPECT_TRUE(handled.empty());
    QDBusConnection::disconnectFromBus("other");
    releaseName();
}

TEST(RecordCommand, reachesTheRunningCopyAndSetupReopensItsWindow) {
    testsupport::TempDir home;
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + (home / "no-sound-server").string()));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QString::fromStdString(apptest::executable().string()), {"run"});
    std::string err;
    ASSERT_TRUE(apptest::waitForError(app, err, "Vesk up", 20000)) << err;

    // Acknowledged, the running copy tries to record (here without a sound
    // server): the command says why it could not, and fails.
    auto record = apptest::run({"record", "start"}, environment);
    EXPECT_EQ(record.status, 1);
    EXPECT_EQ(record.out, "");
    EXPECT_TRUE(record.err.starts_with("Error: Vesk could not start recording: system audio: ")) << record.err;
    EXPECT_TRUE(apptest::waitForError(app, err, "recording start failed: system audio: ")) << err;
    // So a stop finds nothing to stop, and says so.
    auto stop = apptest::run({"record", "stop"}, environment);
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "Nothing was recording.\n");

    const auto setupFile = home / ".config/vesk-scribwell/setup.json";
    home.write(".config/vesk-scribwell/setup.json", R"({"version": 1, "system_audio_heard_at": "2026-12-01T10:00:00Z"})");
    // Acknowledged: the command ends instead of becoming the application.
    auto setup = apptest::run({"setup"}, environment);
    EXPECT_EQ(setup.status, 0) << setup.err;
    EXPECT_EQ(setup.err.find("Vesk up"), std::string::npos) << setup.err;
    EXPECT_EQ(SetupState::completedVersion(setupFile), std::nullopt);
    EXPECT_TRUE(SetupState::systemAudioHeardAt(setupFile).has_value());

    app.terminate();
    app.waitForFinished(5000);
}

// A running copy whose recordings' disk is too full even for the
// recording's folder can't start a recording: `record start` says why, as
// the copy does, and fails instead of passing for a recording that runs.
// (Where the folder can still be made, the recording waits for room.)
TEST(RecordCommand, aStartOnAFullDiskSaysWhyAndFails) {
    if (!testsupport::PulseServer::available()) GTEST_SKIP() << "no pulseaudio";
    testsupport::SmallDisk disk(16 << 20, testsupport::SmallDisk::Kind::btrfs);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    testsupport::TempDir home;
    testsupport::PulseServer sound;
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString(sound.address()));
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString("unix:path=" + (home / "no-system-bus").string()));
    const fs::path root = disk.path() / "Recordings";
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QString::fromStdString(apptest::executable().string()), {"--out", QString::fromStdString(root.string())});
    std::string err;
    ASSERT_TRUE(apptest::waitForError(app, err, "Vesk up", 20000)) << err;

    disk.fill();
    disk.fillNames();
    auto record = apptest::run({"record", "start"}, environment);
    EXPECT_EQ(record.status, 1);
    EXPECT_EQ(record.out, "");
    EXPECT_TRUE(record.err.starts_with("Error: Vesk could not start recording: ")) << record.err;
    EXPECT_NE(record.err.find("is full"), std::string::npos) << record.err;
    EXPECT_TRUE(apptest::waitForError(app, err, "recording start failed: ")) << err;

    app.terminate();
    app.waitForFinished(10000);
}

}  // namespace

#include <sstream>

#include "scribwell/commandline/RunningCopy/RecordCommand.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Setup/LiveRecordings.h"
#include "tests/support/TempHome.h"

namespace {

TEST(SetupCommand, warnsOfALiveRecordingForgetsSetupAndBecomesTheApplicationWhenAlone) {
    testsupport::TempHome home;
    const auto setupFile = home.write(".config/vesk-scribwell/setup.json", R"({"version": 1})");
    auto& hooks = LiveRecordings::shared();
    fs::path asked;
    hooks.inProgress = [&](const fs::path& root) {
        asked = root;
        return std::vector<LiveRecordings::InProgress>{
            {root / "2026-12-13_10-00", 42, std::chrono::system_clock::now() - std::chrono::seconds(65),
             FolderState::Kind::recording}};
    };
    std::ostringstream out;
    int started = 0;
    SetupCommand{}.run(out, [&] { ++started; }, 0.2);
    hooks = LiveRecordings{};

    EXPECT_EQ(asked, home / "Recordings");
    EXPECT_TRUE(out.str().starts_with("! recording: in progress — 2026-12-13_10-00 (1:0")) << out.str();
    EXPECT_NE(out.str().find("\n    → stop it in Vesk before quitting"), std::string::npos);
    EXPECT_FALSE(fs::exists(setupFile));
    EXPECT_EQ(started, 1);

    // Nothing recording: nothing printed.
    std::ostringstream quiet;
    SetupCommand{}.run(quiet, [] {}, 0);
    EXPECT_EQ(quiet.str(), "");
}

}  // namespace

