// The start-up of the real executable on a private session bus under Qt's
// offscreen platform.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QElapsedTimer>
#include <QSettings>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Child.h"
#include "PrivateBus.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Setup/SetupState.h"
#include "tests/scribwell/core/Recording/ForeignFolders.h"
#include "tests/support/HeldLock.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;

struct RunningCopy {
    QProcess process;
    std::string err;
    qint64 upAfterMs = -1;

    RunningCopy(const QStringList& arguments, const QProcessEnvironment& environment,
                const fs::path& program = apptest::executable()) {
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start(QString::fromStdString(program.string()), arguments);
        if (apptest::waitForError(process, err, " · ^C to quit\n", 15000)) upAfterMs = clock.elapsed();
    }
    ~RunningCopy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Reads the copy's standard error until `done` (at most `timeoutMs`); false when it ended first.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) return false;
            process.waitForReadyRead(100);
            err += process.readAllStandardError().toStdString();
        }
        return true;
    }
    // Sends a signal and waits for the end; the exit status, -1 when it did not end normally.
    int stop(int signal) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        const bool finished = process.waitForFinished(10000);
        err += process.readAllStandardError().toStdString();
        if (!finished) err += "(still running after 10 s)\n";
        else if (process.exitStatus() != QProcess::NormalExit) err += "(ended by signal)\n";
        if (!finished) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST(Startup, runsWithoutArgumentsOnTheConfiguredRootAndHandsOverToTheRunningCopy) {
    testsupport::TempDir home;
    home.write(".config/vesk-scribwell/config.json",
               R"({"recordings_dir": "~/Meetings", "interface_language": "klingon"})");
    auto environment = apptest::environmentFor(home.path());

    RunningCopy first({}, environment);
    ASSERT_GE(first.upAfterMs, 0) << first.err;
    const auto root = home / "Meetings";
    EXPECT_NE(first.err.find("Vesk up · recordings → " + root.string() + " · ^C to quit\n"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("warning: unknown interface_language \"klingon\""), std::string::npos) << first.err;
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first.process.processId()) + "/cwd"), root);

    // A second copy is answered (it would start as the application had the hand-over timed out)
    // and ends without touching anything.
    auto second = apptest::run({"--out", QString::fromStdString((home / "Other").string())}, environment);
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.err.find("Vesk is already running\n"), std::string::npos) << second.err;
    EXPECT_FALSE(fs::exists(home / "Other"));

    EXPECT_EQ(first.stop(SIGTERM), 0) << first.err;
    EXPECT_NE(first.err.find("\nSIGTERM — finalizing\n"), std::string::npos) << first.err;
}

TEST(Startup, outOptionAloneStartsTheApplicationOnThatRootAndInterruptQuits) {
    testsupport::TempDir home;
    home.write(".config/vesk-scribwell/config.json", R"({"recordings_dir": "~/Meetings"})");
    const auto root = home / "deep/new root";
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + (home / "no-sound-server").string()));
    RunningCopy copy({"--out", QString::fromStdString(root.string())}, environment);
    ASSERT_GE(copy.upAfterMs, 0) << copy.err;
    EXPECT_NE(copy.err.find("Vesk up · recordings → " + root.string() + " · ^C to quit\n"), std::string::npos)
        << copy.err;
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_FALSE(fs::exists(home / "Meetings"));
    // A bare build executable makes no command-line link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".local/bin/scribwell")));

    // User signal 1 starts a manual recording; with no sound server to record
    // from it says why and leaves no folder behind. The failure is told at
    // once; the folder goes on the recording's own writer thread after it.
    ::kill(static_cast<pid_t>(copy.process.processId()), SIGUSR1);
    EXPECT_TRUE(apptest::waitForError(copy.process, copy.err, "recording start failed: system audio: "));
    EXPECT_TRUE(testbus::waitUntil([&] { return fs::is_empty(root); }, std::chrono::seconds(20)))
        << "a folder was left: " << (fs::is_empty(root) ? "" : fs::directory_iterator(root)->path().string());

    EXPECT_EQ(copy.stop(SIGINT), 0) << copy.err;
    EXPECT_NE(copy.err.find("\nshutting down\n"), std::string::npos) << copy.err;
}

TEST(Startup, EverythingAFreshHomeGetsIsTheUsersAloneWhoeverMakesIt) {
    // The usual mask of a desktop session, which the program must not rely on.
    const mode_t previous = ::umask(022);
    testsupport::TempDir home;
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + (home / "no-sound-server").string()));
    RunningCopy copy({"--out", QString::fromStdString((home / "Meetings").string())}, environment);
    ::umask(previous);
    ASSERT_GE(copy.upAfterMs, 0) << copy.err;
    // A recording that could not start (no sound server) and the quit, on
    // which the status window keeps its place in the settings store.
    ::kill(static_cast<pid_t>(copy.process.processId()), SIGUSR1);
    EXPECT_TRUE(apptest::waitForError(copy.process, copy.err, "recording start failed: "));
    EXPECT_EQ(copy.stop(SIGTERM), 0) << copy.err;
    EXPECT_TRUE(fs::exists(home / ".config/vesk-scribwell/windows.ini"));
    EXPECT_EQ(apptest::notPrivate(home.path()), std::vector<std::string>{});
}

// The pid of a running process whose executable is `program`, or -1.
pid_t runningCopyOf(const fs::path& program) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        auto exe = fs::read_symlink(entry.path() / "exe", error);
        if (!error && exe == program) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return -1;
}

TEST(Startup, aTerminalStartOfAnInstalledCopyRunsInPlaceAndLinksTheCommandLine) {
    // Nothing belongs to an installed copy on Linux: a start from a terminal
    // stays attached to it (an interrupt stops it) instead of detaching.
    testsupport::TempDir home;
    const auto prefix = home / "opt/vesk";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/applications");
    fs::copy_file(apptest::executable(), prefix / "bin/scribwell");
    std::ofstream(prefix / "share/applications/scribwell.desktop") << "[Desktop Entry]\n";
    const auto program = fs::canonical(prefix / "bin/scribwell");
    const auto root = home / "in place";
    RunningCopy terminal({"--out", QString::fromStdString(root.string())}, apptest::environmentFor(home.path()), program);
    ASSERT_GE(terminal.upAfterMs, 0) << terminal.err;
    EXPECT_EQ(terminal.err.find("opened the installed Vesk"), std::string::npos) << terminal.err;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(terminal.process.processId()) + "/cwd"), root);
    EXPECT_EQ(fs::read_symlink(home / ".local/bin/scribwell"), program);
    EXPECT_EQ(terminal.stop(SIGINT), 0);
    EXPECT_EQ(runningCopyOf(program), -1);
}

TEST(Startup, aCopyInstalledIntoTheHomesLocalFolderLeavesItselfInPlace) {
    testsupport::TempDir home;
    // What `cmake --install build --prefix ~/.local` lays out: the executable
    // is at the command-line link's own location.
    fs::create_directories(home / ".local/bin");
    fs::create_directories(home / ".local/share/applications");
    fs::copy_file(apptest::executable(), home / ".local/bin/scribwell");
    std::ofstream(home / ".local/share/applications/scribwell.desktop") << "[Desktop Entry]\n";
    auto environment = apptest::environmentFor(home.path());

    for (int start = 1; start <= 2; ++start) {
        RunningCopy copy({"--out", QString::fromStdString((home / "Recordings").string())}, environment,
                         home / ".local/bin/scribwell");
        ASSERT_GE(copy.upAfterMs, 0) << "start " << start << ": " << copy.err;
        EXPECT_EQ(copy.err.find("pointed "), std::string::npos) << copy.err;
        EXPECT_FALSE(fs::is_symlink(home / ".local/bin/scribwell"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home / ".local/bin")) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"scribwell"});
        EXPECT_EQ(copy.stop(SIGTERM), 0) << copy.err;
    }
}

// The entry the build writes, installed beside the executable as `cmake
// --install` lays it out: the program reads its version and build at start
// and keeps the build as the one of its last launch, so the launch after an
// upgrade (a smaller build kept) is the one that says it was updated.
TEST(Startup, anInstalledCopyKeepsTheBuildOfItsDesktopEntryForTheNoteAfterAnUpdate) {
    std::map<std::string, std::string> entry;
    {
        std::ifstream generated(SCRIBWELL_DESKTOP_ENTRY);
        ASSERT_TRUE(generated) << SCRIBWELL_DESKTOP_ENTRY;
        for (std::string line; std::getline(generated, line);)
            if (auto equals = line.find('='); equals != std::string::npos)
                entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    EXPECT_EQ(entry["X-Vesk-Version"], SCRIBWELL_VERSION);
    const std::string build = entry["X-Vesk-Build"];
    ASSERT_FALSE(build.empty());
    ASSERT_EQ(build.find_first_not_of("0123456789"), std::string::npos) << build;

    testsupport::TempDir home;
    const auto prefix = home / "opt/vesk";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/applications");
    fs::copy_file(apptest::executable(), prefix / "bin/scribwell");
    fs::copy_file(SCRIBWELL_DESKTOP_ENTRY, prefix / "share/applications/scribwell.desktop");
    // The launch before the upgrade ran an earlier build.
    home.write(".config/vesk-scribwell/defaults.ini", "[General]\nVeskLastRunBuild=1\n");
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + (home / "no-sound-server").string()));
    RunningCopy copy({"--out", QString::fromStdString((home / "Recordings").string())}, environment,
                     prefix / "bin/scribwell");
    ASSERT_GE(copy.upAfterMs, 0) << copy.err;
    EXPECT_EQ(copy.stop(SIGTERM), 0) << copy.err;
    QSettings kept(QString::fromStdString((home / ".config/vesk-scribwell/defaults.ini").string()), QSettings::IniFormat);
    EXPECT_EQ(kept.value("VeskLastRunBuild").toString().toStdString(), build);
}

// A meeting's record, or null while it has none that parses.
nlohmann::json readRecord(const fs::path& folder) {
    std::ifstream in(folder / "meta.json");
    auto record = nlohmann::json::parse(in, nullptr, false);
    return record.is_discarded() ? nlohmann::json() : record;
}

// What a copy killed while recording leaves: a manifest naming a process
// that is gone, and a track with a second of sound.
void killedCopysRecording(const fs::path& folder) {
    fs::create_directories(folder);
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::ofstream(folder / ".recording.json")
        << R"({"started": "2026-12-01T10:00:00Z", "files": {"mic": "mic.caf"}, "pid": )" << gone << "}";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* track = sf_open((folder / "mic.caf").c_str(), SFM_WRITE, &info);
    ASSERT_NE(track, nullptr);
    std::vector<float> sound(48000, 0.25f);
    sf_writef_float(track, sound.data(), 48000);
    sf_close(track);
}

TEST(Startup, aRecordingFolderAnotherProgramKeepsLockedHoldsNoStartAndIsRecoveredOnceTheLockGoes) {
    testsupport::TempDir home;
    const auto root = home / "Meetings";
    const auto folder = root / "2026.12.01-1000 Plan";
    killedCopysRecording(folder);

    // A sync tool holds the folder's lock for as long as it likes.
    std::optional<testsupport::HeldLock> syncTool(std::in_place, folder);
    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString("unix:" + (home / "no-sound-server").string()));
    RunningCopy copy({"--out", QString::fromStdString(root.string())}, environment);
    ASSERT_GE(copy.upAfterMs, 0) << copy.err;
    EXPECT_TRUE(apptest::waitForError(copy.process, copy.err,
                                      "interrupted recording 2026.12.01-1000 Plan is locked by another program", 30000))
        << copy.err;
    EXPECT_FALSE(fs::exists(folder / "meta.json"));

    // Once the lock goes, a later pass finishes the folder.
    syncTool.reset();
    EXPECT_TRUE(apptest::waitForError(copy.process, copy.err, "recovered 1 interrupted recording(s)", 30000))
        << copy.err;
    EXPECT_TRUE(fs::exists(folder / "meta.json"));
    EXPECT_FALSE(fs::exists(folder / ".recording.json"));
    EXPECT_EQ(copy.stop(SIGTERM), 0) << copy.err;
}

// A start with transcription on (set-up done) acts only on what the program
// made: folders of the user's own in the recordings folder, whatever their
// files are called, a "meta.json" of their own among them, and a folder
// behind a link, stay exactly as they were through the recovery, the
// transcription queue and the sweep, beside one of the program's that the
// start recovers and queues, and are never named.
TEST(Startup, actsOnlyOnTheProgramsOwnRecordingsAndLeavesTheUsersFoldersAsTheyWere) {
    testsupport::TempDir home;
    const auto root = home / "Meetings";
    const auto foreign = foreigntest::makeForeignFolders(root);
    const auto elsewhere = home / "Meetings elsewhere";
    const auto before = foreigntest::contentsOf(root, foreign);
    const auto elsewhereBefore = foreigntest::contentsOf(elsewhere);
    // Named to come after every folder of the user's that holds a
    // "meta.json": the queue and the sweep take meetings in name order.
    const auto ours = root / "2026.12.01-1100 Review";
    killedCopysRecording(ours);
    // A user past set-up, with a sound server the start-up checks find, and
    // transcription on.
    home.write(".config/vesk-scribwell/config.json",
               R"({"transcription": {"enabled": true}, "auto_record": {"enabled": false}})");
    scribwell::SetupState::markCompleted(home / ".config/vesk-scribwell/setup.json");
    testsupport::PulseServer sound;

    auto environment = apptest::environmentFor(home.path());
    environment.insert("PULSE_SERVER", QString::fromStdString(sound.address()));
    // The model the queue asks for is fetched from a port where nothing listens.
    environment.insert("REGISTRY_URL", QString::fromLatin1(scribwell::Home::closedAddress));
    RunningCopy copy({"--out", QString::fromStdString(root.string())}, environment);
    ASSERT_GE(copy.upAfterMs, 0) << copy.err;
    // The pass says what it recovered once it has gone through every folder.
    EXPECT_TRUE(apptest::waitForError(copy.process, copy.err, "recovered 1 interrupted recording(s)", 30000)) << copy.err;
    // The queue has come to the program's meeting once its record says what
    // became of the transcript.
    const bool queued = copy.waitUntil(
        [&] {
            const auto record = readRecord(ours);
            for (const char* key : {"transcription_deferred", "transcription_failed", "transcription_failure"})
                if (record.contains(key)) return true;
            return fs::exists(ours / "transcript.json");
        },
        60000);
    EXPECT_TRUE(queued) << copy.err;
    EXPECT_EQ(copy.stop(SIGTERM), 0) << copy.err;
    EXPECT_EQ(readRecord(ours)["stop_reason"], "recovered-after-crash");
    EXPECT_EQ(foreigntest::contentsOf(root, foreign), before);
    EXPECT_EQ(foreigntest::contentsOf(elsewhere), elsewhereBefore);
    for (const auto& name : foreign) EXPECT_EQ(copy.err.find(name), std::string::npos) << copy.err;
}

}  // namespace
