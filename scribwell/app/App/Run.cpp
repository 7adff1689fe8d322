#include "scribwell/commandline/CommandLine/Run.h"

#include "platform/dispatch/DetachedWork.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileLock.h"
#include "platform/fs/StandardError.h"

#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/env/Environment.h"
#include "platform/mainloop/SignalRelay.h"
#include "platform/fs/FileModes.h"
#include "scribwell/app/App/AppController.h"
#include "scribwell/app/App/AppDelegate.h"
#include "scribwell/app/App/MainMenu.h"
#include "scribwell/app/App/Notifications.h"
#include "scribwell/app/App/SetupState.h"
#include "scribwell/app/App/SingleInstance.h"
#include "scribwell/app/App/StartupAlert.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/Doctor/DoctorHooks.h"
#include "scribwell/core/Capture/TrackWriteReport.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Installation/AgentCLI.h"
#include "scribwell/core/Installation/ApplicationRelocation.h"
#include "scribwell/core/Installation/Runtime.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/UserNotice.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/DialogTitle.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/WindowMotion.h"

namespace scribwell {
namespace fs = std::filesystem;

Run::Verdict Run::verdict(const std::vector<Check>& checks) {
    bool failed = false;
    for (const auto& check : checks) failed = failed || check.status.kind == CheckStatus::Kind::fail;
    if (!failed) return Verdict::proceed;
    return DoctorHooks::canContinueIntoSetup(checks) ? Verdict::proceedIntoSetup : Verdict::stop;
}

namespace {
// The move question and its failure, as alerts of their own.
bool askWithAlert() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QMessageBox box;
    box.setText(localisedQString("Move Vesk to the Applications folder in your home folder?",
                            "Переместить Vesky в папку Applications в домашней папке?"));
    box.setInformativeText(localisedQString(
        "Vesk is running from a read-only disk. Move it first so Start at Login keeps working after the disk is "
        "removed.",
        "Vesky запущена с диска только для чтения. Сначала переместите её, чтобы автозапуск работал и после того, "
        "как диск отключат."));
    auto* move = box.addButton(localisedQString("Move", "Переместить"),
                               QMessageBox::AcceptRole);
    box.addButton(localisedQString("Not Now", "Не сейчас"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == move;
}

void reportWithAlert(const std::string& description) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Warning, localisedQString("Vesk couldn't be moved", "Не удалось переместить Vesky"),
                    localisedQString("Vesk couldn't be moved", "Не удалось переместить Vesky"));
    box.setInformativeText(QString::fromStdString(description));
    box.addButton(QMessageBox::Ok);
    DialogTitle::fit(&box);
    box.exec();
}

void say(const std::string& text) { platform::writeStandardError(text); }

void linkCommandLine() {
    if (!Runtime::supportsPersistentFeatures()) return;
    const auto executable = Runtime::executableURL();
    if (AgentCLI::providedByPackageManager(executable, AgentCLI::managedCLIs())) return;
    const auto at = AgentCLI::path();
    try {
        if (AgentCLI::link(at, executable, std::chrono::system_clock::now()))
            say("pointed " + at.string() + " at this app\n");
    } catch (const std::exception&) {
        // A missing link only costs the terminal shortcut.
    }
}

// Everything the running application keeps until the process ends. The
// controller goes last: the delegate's hooks call into it.
struct Application {
    std::unique_ptr<AppController> controller;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<platform::DistributedNotifications::Observation> reopenRequests;
};
}  // namespace

void Run::runMain(int& argc, char** argv) const {
    // Without any display Qt would abort; say what is missing instead.
    using platform::Environment;
    auto set = [](const char* name) {
        auto value = Environment::get(name);
        return value && !value->empty();
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        throw std::runtime_error("no display to run the tray application on (set DISPLAY, or start it under xvfb-run)");

    // The application object comes first: the hand-over below talks over the
    // session bus, whose answers arrive through the event loop. It shows
    // nothing until the tray icon is made.
    QApplication::setApplicationName(QStringLiteral("scribwell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vesk"));
    QApplication::setDesktopFileName(QStringLiteral("scribwell"));
    // Qt reads its own options from the arguments it is given; the command
    // line is ours, so it sees only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("scribwell"), nullptr};
    // While a recording runs, small surfaces (the pill's meter, the tray's
    // dot) are redrawn several times a second. Drawn through the X server's
    // shared memory, each redraw of an area the server may still be reading
    // first waits for a round trip to the server, which wakes this thread
    // and the toolkit's X thread once more for every frame; sent over the
    // connection, the few bytes cost less than that wait. A window redrawn
    // whole costs a little more this way, while the user works in it. The
    // switch is read once, as the application connects to the display, and
    // is not handed on to the programs the application starts; a user who
    // set it keeps it.
    const bool sharedMemoryChosen = Environment::process("QT_XCB_NO_MITSHM").has_value();
    if (!sharedMemoryChosen) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(qtArgc, qtArgv);
    if (!sharedMemoryChosen) qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setQuitOnLastWindowClosed(false);
    // From the start-up on, this thread waits on no lock beyond a moment.
    platform::LockWait::markWindowThread();

    // 1. Single copy.
    if (SingleInstance::handOverToRunningCopy(4.0)) {
        say("Vesk is already running\n");
        return;
    }

    // 2. Interface language.
    const auto config = Config::load();
    interface_language::storeLaunchValue(interface_language::choose(
        Config::text(Config::Key::interfaceLanguage, config), interface_language::systemPreferredLanguages()));
    // The name the desktop puts after every window's title, in that language.
    QApplication::setApplicationDisplayName(localisedQString("Vesk", "Vesky"));

    // 3. Appearance: the setting, else the desktop's colour scheme; and
    // whether the desktop asks for less motion. The desktop's answers apply
    // when they come: nothing here waits for them.
    BrandAppearance::shared().apply(Config::appearance());
    BrandAppearance::shared().followDesktop();
    WindowMotion::shared().followDesktop();

    // 4. The taskbar: the program's entry there is its status window, which
    // the controller makes (step 10) and gives its place from "dock_icon".

    // 5. Relocation out of a read-only volume.
    const auto bundle = Runtime::appBundle();
    if (ApplicationRelocation::offerMoveIfNeeded(bundle, askWithAlert, reportWithAlert)) return;

    // 6. No hand-off to the installed copy: on Linux no permission belongs to
    // it, and a copy started from a terminal stays attached to it.

    // 7. Command-line link.
    linkCommandLine();

    // 8. Recordings root.
    const fs::path root = Config::resolveRoot(out);
    std::error_code ignored;
    platform::createDirectories(root, platform::privateFolderMode, ignored);
    [[maybe_unused]] int entered = ::chdir(root.c_str());

    // 9. Start-up checks.
    auto doctor = DoctorHooks::inForce();
    {
        auto checks = doctor.run(root, false);
        auto outcome = verdict(checks);
        if (outcome != Verdict::proceed) {
            say("startup checks failed:\n");
            if (doctor.print) doctor.print(checks);
            std::fflush(stdout);
        }
        if (outcome == Verdict::proceedIntoSetup) {
            try {
                SetupState::reset(SetupState::path());
            } catch (const std::exception&) {
            }
        } else if (outcome == Verdict::stop) {
            QMessageBox box;
            box.setText(QString::fromStdString(StartupAlert::message()));
            box.setInformativeText(QString::fromStdString(StartupAlert::body(checks)));
            box.exec();
            throw ExitStatus(1);
        }
    }

    // 10. The application controller owns everything from here on. Every
    // library's notices reach the user through the desktop's notification
    // service.
    installUserNoticePoster([](const UserNotice& n) { notifyUser(n.title, n.body, n.opening, n.replacing); });
    Application objects;
    objects.delegate = std::make_unique<AppDelegate>();
    auto* delegate = objects.delegate.get();
    auto parts = AppParts::installed();
    parts.quit = [delegate] { delegate->terminate(); };
    objects.controller = std::make_unique<AppController>(root, !out.has_value(), std::move(parts));
    auto* controller = objects.controller.get();

    // 11. Delegate and menu.
    delegate->armsQuickExit = bundle.has_value();
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, delegate, [delegate](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) delegate->applicationDidBecomeActive();
    });
    delegate->onReopen = [controller](bool alreadyActive) { controller->toggleWindow(alreadyActive); };
    delegate->onTerminate = [controller] { controller->finishForTermination(); };
    delegate->onKeepUnsavedNotes = [controller] { return controller->keepUnsavedNotes(); };
    delegate->onPrepareTermination = [controller](std::function<void()> completion) {
        return controller->prepareForTermination(std::move(completion));
    };
    delegate->quitGate.recordingElapsed = [controller] { return controller->recordingElapsed(); };
    delegate->quitGate.audioWaitsForRoom = [] { return TrackWriteReport::anyWaitsForRoom(); };
    delegate->onShowSettings = [controller] { controller->showSettings(); };
    delegate->onShowSetup = [controller] { controller->showSetup(); };
    delegate->onImport = [controller] { controller->chooseMediaToImport(); };
    controller->onSetupAvailable = [delegate](bool available) {
        if (delegate->setupItem) delegate->setupItem->setVisible(available);
    };
    delegate->onCheckForUpdates = [controller] { controller->checkForUpdates(); };
    delegate->onShowAbout = [controller] { controller->showAbout(); };
    delegate->onShowFeedback = [controller] { controller->showFeedback(); };
    // The menu the user opens is the tray's (the controller's menu bar); the
    // main menu lives in the keys of every window, with its setup item
    // following setup.
    objects.menu.reset(MainMenu::build(delegate, SetupState::completedVersion(SetupState::path())));
    // A second start of the program asks this copy to open again: the
    // reopen rule decides what the status window does.
    objects.reopenRequests = SingleInstance::observe([delegate] {
        delegate->reopenRequested(QGuiApplication::applicationState() == Qt::ApplicationActive);
    });

    // 12. Signals, handled on the main thread. Nobody is there to answer a
    // question (a logout sends the signal, then ends the program for good),
    // so the termination asks none and closes one that is open; and the
    // process ends within the quit's bound whatever it still waits for.
    auto endsTheProgram = [controller, delegate](const char* line) {
        say(line);
        controller->finishForTermination();
        platform::endProcessBy(std::chrono::steady_clock::now() + controller->quitTimeLeft());
        delegate->terminateWithoutAsking();
    };
    platform::SignalRelay::install(SIGINT, [endsTheProgram] { endsTheProgram("\nshutting down\n"); });
    platform::SignalRelay::install(SIGTERM, [endsTheProgram] { endsTheProgram("\nSIGTERM — finalizing\n"); });
    platform::SignalRelay::install(SIGUSR1, [controller] { controller->toggle(); });

    // 13.
    say("Vesk up · recordings → " + root.string() + " · ^C to quit\n");

    // 14.
    QApplication::exec();
    // Nobody reads the relay from here on: a termination ends the process
    // itself, also while the rest of the quit waits below.
    platform::SignalRelay::stopRelaying();
    // From here on the process ends within what is left of the quit's
    // bound, its teardown included: a worker that the teardown joins and
    // that waits on a frozen disk (the transcription queue's, a sweep's)
    // holds it no longer.
    platform::endProcessBy(std::chrono::steady_clock::now() + controller->quitTimeLeft());
    // Work the windows handed to other threads (a tool probe, a download) is
    // asked to stop; the windows and the controller it reports to go only
    // once it has ended.
    platform::finishProcess(0, controller->quitTimeLeft());
    // What the program made goes while the application object still lives
    // (the delegate's hooks call into the controller, which goes last), the
    // recorders' streams and the windows' players with it; then the
    // process's use of the sound server ends in order, before anything
    // static goes.
    objects.reopenRequests.reset();
    objects.menu.reset();
    objects.delegate.reset();
    objects.controller.reset();
    AppController::endSoundServerUse();
}

}  // namespace scribwell
