/*
 * Routes reopen requests, menu clicks and quits to replaceable callbacks, and carries a quit from
 * its question to the end of the event loop. terminate() acts on the answer of
 * applicationShouldTerminate(): cancel clears the attempt, now finishes at once, and later waits
 * for the completion to call replyToApplicationShouldTerminate(). terminateWithoutAsking() joins
 * whatever stage it finds, closing an open question, finishing a waiting termination or starting a
 * new one. The private flags record that stage; withoutAsking_ and terminating_ are never reset
 * once set.
 */
#include "scribwell/app/App/AppDelegate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cmath>
#include <cstdio>

#include "platform/fs/StandardError.h"
#include "scribwell/app/App/StartupAlert.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/QtText.h"

namespace scribwell {

AppDelegate::AppDelegate(QObject* parent)
    // Ends the loop outright: a quit request would first ask every window to
    // close, and a window that refuses (setup puts itself off instead) would
    // keep the application running.
    : QObject(parent),
      say([](const std::string& line) {
          platform::writeStandardError(line + "\n");
      }),
      quitApplication([] { QCoreApplication::exit(0); }) {
    // exec() runs a nested event loop, so other requests, including another quit, can arrive
    // before this returns.
    confirmQuit = [this](const QString& message, const QString& informative, const QString& quit, const QString& keep) {
        QMessageBox box;
        box.setText(message);
        box.setInformativeText(informative);
        auto* quitButton = box.addButton(quit, QMessageBox::AcceptRole);
        box.addButton(keep, QMessageBox::RejectRole);
        // The box lives on the stack, so the pointer is set only around exec(), and
        // dismissQuitQuestion finds null at other times.
        question_ = &box;
        box.exec();
        question_ = nullptr;
        // Only a click on the quit button counts as yes. Closing the box another way, or rejecting
        // it from dismissQuitQuestion, gives false.
        return box.clickedButton() == quitButton;
    };
    dismissQuitQuestion = [this] {
        if (question_) question_->reject();
    };
}

void AppDelegate::applicationDidBecomeActive(Clock::time_point now) { becameActiveAt = now; }

bool AppDelegate::applicationShouldHandleReopen(Clock::time_point now) {
    // min() means no activation was ever noted, which counts as already active. It is tested first
    // because subtracting it from now would overflow. Activated 120 ms ago gives false; exactly
    // 300 ms ago gives true.
    bool alreadyActive = becameActiveAt == Clock::time_point::min() || now - becameActiveAt >= alreadyActiveAfter;
    if (onReopen) onReopen(alreadyActive);
    return true;
}

void AppDelegate::reopenRequested(bool inFront, Clock::time_point now) {
    // Another program has the keyboard: the window the user asked for must
    // come forward, not go away because this one was active long ago.
    if (!inFront) applicationDidBecomeActive(now);
    // If the activation time was just set to now, the difference is 0 ms, below the 300 ms limit,
    // so onReopen receives false.
    applicationShouldHandleReopen(now);
}

std::string AppDelegate::formatDuration(double seconds) {
    // Negative values and NaN fail the comparison and become 0. Fractions are cut, not rounded, so
    // 59.9 is shown as 0:59.
    long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    char text[32];
    // For example 3725 seconds gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, written 1:02:05.
    // Below an hour the minutes are not padded: 125 gives 2:05.
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// The two inputs choose different parts: elapsed sets the message and the keep button,
// audioWaitsForRoom the quit button and, together with elapsed, the informative text. At least one
// must hold, since without elapsed the message speaks of a recording waiting for room.
AppDelegate::QuitQuestion AppDelegate::quitQuestion(std::optional<double> elapsed, bool audioWaitsForRoom) {
    QuitQuestion q;
    if (elapsed) {
        const auto duration = formatDuration(*elapsed);
        q.message = localised("Quit while a recording is running? It has been going for " + duration + ".",
                              "Выйти во время записи? Она идёт уже " + duration + ".");
        q.keep = localised("Keep recording", "Продолжить запись");
    } else {
        q.message = localised("Quit while a recording waits for room on the disk?", "Выйти, пока запись ждёт места на диске?");
        q.keep = localised("Keep waiting", "Подождать");
    }
    if (!audioWaitsForRoom) {
        q.informative = localised(
            std::string("Quitting stops the recording and saves it — nothing recorded so far is lost, and it will be "
                        "transcribed like any other session. But nothing is recorded after this until Vesk runs "
                        "again."),
            std::string("При выходе запись остановится и сохранится — записанное не пропадёт и будет расшифровано, "
                        "как любая другая сессия. Но дальше, до следующего запуска Vesky, ничего записываться не "
                        "будет."));
        q.quit = localised("Quit and save the recording", "Выйти и сохранить запись");
        return q;
    }
    // What memory holds for a full disk is lost by a quit: the question says so.
    if (elapsed)
        q.informative = localised(
            std::string("The disk is full, and the recording's latest audio is kept in memory until some space is "
                        "freed. Quitting stops the recording and saves what the disk has taken; the audio still in "
                        "memory is lost, and the meeting's record says how much. Free some space before quitting to "
                        "keep all of it."),
            std::string("Диск заполнен, и последний звук записи хранится в памяти, пока не освободится место. При "
                        "выходе запись остановится и сохранится то, что уже на диске; звук из памяти пропадёт, а в "
                        "сведениях о встрече будет сказано, сколько. Чтобы сохранить всё, освободите место до "
                        "выхода."));
    else
        q.informative = localised(
            std::string("The recording has stopped, and its last part is kept in memory until some space is freed on "
                        "the disk. Quitting now saves what the disk has taken; the part still in memory is lost, and "
                        "the meeting's record says how much. Free some space and the meeting is saved by itself."),
            std::string("Запись остановлена, её последняя часть хранится в памяти, пока не освободится место на "
                        "диске. При выходе сейчас сохранится то, что уже на диске; часть из памяти пропадёт, а в "
                        "сведениях о встрече будет сказано, сколько. Если освободить место, встреча сохранится "
                        "сама."));
    q.quit = localised("Quit and save what fits", "Выйти и сохранить, что поместится");
    return q;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    // Both gate callbacks may be empty, which is read as nothing recording and nothing waiting.
    const auto elapsed = quitGate.recordingElapsed ? quitGate.recordingElapsed() : std::nullopt;
    const bool waitsForRoom = quitGate.audioWaitsForRoom && quitGate.audioWaitsForRoom();
    if (elapsed || waitsForRoom) {
        const auto question = quitQuestion(elapsed, waitsForRoom);
        // The question runs an event loop of its own: a signal that ends
        // the program may come while it is open (terminateWithoutAsking).
        questionOpen_ = true;
        // withoutAsking_ comes first so that no question opens once an unasked termination has
        // begun. Without a confirmQuit callback the answer is no, and the quit is cancelled.
        bool quit = !withoutAsking_ && confirmQuit &&
                    confirmQuit(toQString(question.message), toQString(question.informative), toQString(question.quit),
                                toQString(question.keep));
        questionOpen_ = false;
        // withoutAsking_ is read again because it may have been set while the question was open.
        // The dismissed question then returns false, yet the termination must go on.
        if (!quit && !withoutAsking_) return TerminateReply::cancel;
    }
    if (!onPrepareTermination) return TerminateReply::now;
    // The completion may arrive after the delegate is destroyed; the QPointer is null by then and
    // the call does nothing.
    auto self = QPointer<AppDelegate>(this);
    bool delayed = onPrepareTermination([self] {
        if (self) self->replyToApplicationShouldTerminate(true);
    });
    // Unasked, the import is told to wind down and the termination goes on.
    return delayed && !withoutAsking_ ? TerminateReply::later : TerminateReply::now;
}

void AppDelegate::applicationWillTerminate() {
    if (onTerminate) onTerminate();
    // Nothing typed is left behind in memory: what the disk still refuses
    // goes where the next start finds it, and the terminal is told where.
    if (onKeepUnsavedNotes)
        if (auto line = onKeepUnsavedNotes(); line && say) say(*line);
    if (armsQuickExit) QuickExit::arm();
}

void AppDelegate::terminate() {
    // A further request is dropped while a question is open or a delay is running. The flag is set
    // before asking because the question's own event loop can deliver that request.
    if (terminating_ || pendingTermination_) return;
    pendingTermination_ = true;
    switch (applicationShouldTerminate()) {
        case TerminateReply::cancel:
            // Clearing the flag lets a later quit start afresh and ask again.
            pendingTermination_ = false;
            return;
        case TerminateReply::later:
            return;  // the completion answers
        case TerminateReply::now:
            finishTermination();
            return;
    }
}

void AppDelegate::terminateWithoutAsking() {
    if (terminating_) return;
    withoutAsking_ = true;
    // The question's own loop returns, and the termination that asked it
    // goes on from there.
    if (questionOpen_) {
        // Only the question is closed here. Finishing here as well would run the last steps twice,
        // because the terminate() call that opened it resumes and finishes by itself.
        if (dismissQuitQuestion) dismissQuitQuestion();
        return;
    }
    // A termination waiting for the controller goes on now.
    if (pendingTermination_) {
        // The controller's completion may still come after this;
        // replyToApplicationShouldTerminate() then sees terminating_ and ignores it.
        finishTermination();
        return;
    }
    terminate();
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    // An answer counts only for a termination that is still pending, so late or repeated ones
    // change nothing.
    if (!pendingTermination_ || terminating_) return;
    if (!shouldTerminate) {
        pendingTermination_ = false;
        return;
    }
    finishTermination();
}

void AppDelegate::finishTermination() {
    // Set before the hooks run, so a quit request made from inside one of them returns early
    // instead of finishing a second time.
    terminating_ = true;
    applicationWillTerminate();
    if (quitApplication) quitApplication();
}

// These slots only forward a click; an empty callback makes the click do nothing.
void AppDelegate::showSettingsClicked() { if (onShowSettings) onShowSettings(); }
void AppDelegate::showSetupClicked() { if (onShowSetup) onShowSetup(); }
void AppDelegate::importClicked() { if (onImport) onImport(); }
void AppDelegate::checkForUpdatesClicked() { if (onCheckForUpdates) onCheckForUpdates(); }
void AppDelegate::showAboutClicked() { if (onShowAbout) onShowAbout(); }
void AppDelegate::showFeedbackClicked() { if (onShowFeedback) onShowFeedback(); }

}  // namespace scribwell
