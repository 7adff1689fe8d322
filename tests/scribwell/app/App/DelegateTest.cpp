/*
 * Checks how the application delegate decides on reopening and quitting, what the startup alert
 * and the startup verdict make of a list of checks, and how the main menu is built. The delegate
 * is driven through callbacks that the tests fill in, so a quit or a reopen is counted or recorded
 * instead of carried out. Most quit tests share one harness that stands in for the confirmation
 * question and the real exit. Times are passed in as arguments, so no test has to sleep. Russian
 * texts are checked in a language scope opened after the English cases of the same test.
 */
#include "scribwell/app/App/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMenu>
#include <gtest/gtest.h>

#include "scribwell/app/App/MainMenu.h"
#include "scribwell/app/App/StartupAlert.h"
#include "scribwell/commandline/CommandLine/Run.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace {
using scribwell::AppDelegate;
using scribwell::Check;
using scribwell::CheckStatus;
using namespace std::chrono_literals;

// The callback's flag depends on the time since activation: 200 ms after it the program still
// counts as just brought forward (false), while 300 ms and 5 s count as already active (true). The
// limit therefore lies between the first two values. The return value is true in all three cases;
// only the flag differs.
TEST(AppDelegate, reopenReportsWhetherTheApplicationWasAlreadyActive) {
    AppDelegate delegate;
    std::vector<bool> seen;
    delegate.onReopen = [&](bool alreadyActive) { seen.push_back(alreadyActive); };
    auto activeAt = AppDelegate::Clock::now();
    delegate.applicationDidBecomeActive(activeAt);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(activeAt + 200ms));
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(activeAt + 300ms));
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(activeAt + 5s));
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
}

// A second start asks the running copy to open again. In front, the reopen
// rule reads how long the program has been active; behind another program,
// the request itself brings it forward, however long ago it was active.
TEST(AppDelegate, aSecondStartGoesThroughTheReopenRule) {
    struct Case {
        bool inFront;
        std::chrono::milliseconds sinceActive;
        bool alreadyActive;
    };
    // With the program in front the flag follows the elapsed time, as in a direct reopen. Behind
    // another program it is false both at 5 s and at 200 ms, so the elapsed time has no say there.
    for (const auto& c : {Case{true, 200ms, false}, Case{true, 300ms, true}, Case{true, 5s, true},
                          Case{false, 5s, false}, Case{false, 200ms, false}}) {
        AppDelegate delegate;
        std::vector<bool> seen;
        delegate.onReopen = [&](bool alreadyActive) { seen.push_back(alreadyActive); };
        const auto activeAt = AppDelegate::Clock::now();
        delegate.applicationDidBecomeActive(activeAt);
        delegate.reopenRequested(c.inFront, activeAt + c.sinceActive);
        EXPECT_EQ(seen, std::vector<bool>{c.alreadyActive}) << c.inFront << " " << c.sinceActive.count();
    }
    // Brought forward by one start, the program is in front for the next.
    AppDelegate delegate;
    std::vector<bool> seen;
    delegate.onReopen = [&](bool alreadyActive) { seen.push_back(alreadyActive); };
    const auto start = AppDelegate::Clock::now();
    // No activation is reported by hand here: the request from behind has to start the clock
    // itself. Measured from start, the next request comes at 100 ms and is still too early
    // (false), and the last at 400 ms counts as already active (true).
    delegate.reopenRequested(false, start);
    delegate.reopenRequested(true, start + 100ms);
    delegate.reopenRequested(true, start + 400ms);
    EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
}

// Replaces the question and the exit with recorders, so that a whole quit runs without a window
// and without ending the test process. The callbacks capture this, so a harness must stay where it
// was built; a copy's callbacks would still write to the first object.
struct QuitHarness {
    AppDelegate delegate;
    std::vector<std::string> messages;
    std::vector<std::string> informatives;
    std::vector<std::string> keeps;
    bool answer = false;
    int quits = 0;
    int terminated = 0;

    // An empty elapsed means no recording is running, and the value otherwise is its length in
    // seconds. waitsForRoom is a separate condition, so it can hold with or without a recording.
    explicit QuitHarness(std::optional<double> elapsed, bool waitsForRoom = false) {
        delegate.quitGate.recordingElapsed = [elapsed] { return elapsed; };
        delegate.quitGate.audioWaitsForRoom = [waitsForRoom] { return waitsForRoom; };
        delegate.confirmQuit = [this](const QString& message, const QString& informative, const QString& quit, const QString& keep) {
            // The question and the label of its quit button are joined with " | ", so that one
            // comparison covers both.
            messages.push_back(message.toStdString() + " | " + quit.toStdString());
            informatives.push_back(informative.toStdString());
            keeps.push_back(keep.toStdString());
            return answer;
        };
        delegate.quitApplication = [this] { ++quits; };
        delegate.onTerminate = [this] { ++terminated; };
    }
};

// The length is shown without an hour part below one hour: 65 s gives 1:05. With hours, the
// minutes are padded: 3725 s is 1 h, 2 min and 5 s and gives 1:02:05.
TEST(AppDelegate, asksBeforeQuittingDuringARecording) {
    struct Case {
        double elapsed;
        std::string message;
    };
    for (const auto& c : {Case{65, "Quit while a recording is running? It has been going for 1:05."},
                          Case{3725, "Quit while a recording is running? It has been going for 1:02:05."}}) {
        QuitHarness keep(c.elapsed);
        keep.delegate.terminate();
        // An assertion that ends the test, because the next line reads element 0 and would be out
        // of bounds if no question had been asked.
        ASSERT_EQ(keep.messages.size(), 1u);
        EXPECT_EQ(keep.messages[0], c.message + " | Quit and save the recording");
        EXPECT_EQ(keep.quits, 0);  // "Keep recording" cancels
        EXPECT_EQ(keep.terminated, 0);
    }

    QuitHarness quit(10);
    quit.answer = true;
    quit.delegate.terminate();
    EXPECT_EQ(quit.quits, 1);
    EXPECT_EQ(quit.terminated, 1);

    // Without a recording the quit goes through unasked, although the harness would have answered
    // no.
    QuitHarness idle(std::nullopt);
    idle.delegate.terminate();
    EXPECT_TRUE(idle.messages.empty());
    EXPECT_EQ(idle.quits, 1);

    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    QuitHarness ru(65);
    ru.delegate.terminate();
    ASSERT_EQ(ru.messages.size(), 1u);
    EXPECT_EQ(ru.messages[0], "Выйти во время записи? Она идёт уже 1:05. | Выйти и сохранить запись");
}

// Audio that waits in memory for room on a full disk is lost by a quit: the
// question is asked for it too, after a stop as during a recording, and says
// so instead of promising that nothing is lost.
TEST(AppDelegate, asksTruthfullyBeforeAQuitLosesAudioThatWaitsForRoom) {
    struct Case {
        std::optional<double> elapsed;
        std::string message;
        std::string keep;
    };
    for (const auto& c : {Case{65, "Quit while a recording is running? It has been going for 1:05.", "Keep recording"},
                          Case{std::nullopt, "Quit while a recording waits for room on the disk?", "Keep waiting"}}) {
        QuitHarness keep(c.elapsed, true);
        keep.delegate.terminate();
        ASSERT_EQ(keep.messages.size(), 1u);
        EXPECT_EQ(keep.messages[0], c.message + " | Quit and save what fits");
        EXPECT_EQ(keep.keeps[0], c.keep);
        EXPECT_NE(keep.informatives[0].find("in memory is lost, and the meeting's record says how much"), std::string::npos)
            << keep.informatives[0];
        // The ordinary reassurance must be absent here, since it would contradict the sentence
        // about lost audio checked above.
        EXPECT_EQ(keep.informatives[0].find("nothing recorded so far is lost"), std::string::npos);
        EXPECT_EQ(keep.quits, 0);
        EXPECT_EQ(keep.terminated, 0);

        QuitHarness quit(c.elapsed, true);
        quit.answer = true;
        quit.delegate.terminate();
        EXPECT_EQ(quit.quits, 1);
        EXPECT_EQ(quit.terminated, 1);
    }

    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    QuitHarness ru(std::nullopt, true);
    ru.delegate.terminate();
    ASSERT_EQ(ru.messages.size(), 1u);
    EXPECT_EQ(ru.messages[0], "Выйти, пока запись ждёт места на диске? | Выйти и сохранить, что поместится");
    EXPECT_EQ(ru.keeps[0], "Подождать");
}

// onPrepareTermination returns true to hold the quit back until it calls the completion it was
// given, and false to let it go on at once.
TEST(AppDelegate, delayedTerminationWaitsForTheCompletion) {
    QuitHarness harness(std::nullopt);
    std::function<void()> completion;
    harness.delegate.onPrepareTermination = [&](std::function<void()> done) {
        completion = std::move(done);
        return true;
    };
    // Asking for the reply alone already hands out a completion. It is cleared below so that the
    // assertion after terminate proves that terminate handed out one of its own.
    EXPECT_EQ(harness.delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    completion = nullptr;

    harness.delegate.terminate();
    ASSERT_TRUE(completion);
    EXPECT_EQ(harness.quits, 0);
    harness.delegate.terminate();  // a second request while waiting changes nothing
    EXPECT_EQ(harness.quits, 0);
    completion();
    EXPECT_EQ(harness.quits, 1);
    EXPECT_EQ(harness.terminated, 1);

    QuitHarness now(std::nullopt);
    now.delegate.onPrepareTermination = [](std::function<void()>) { return false; };
    now.delegate.terminate();
    EXPECT_EQ(now.quits, 1);
}

// An interrupt or terminate signal has nobody to confirm it: the quit
// question that is open (its own event loop running) is closed and taken as
// "quit", none is asked, and an import's wind-down is not waited for.
TEST(AppDelegate, aTerminationNobodyCanConfirmClosesTheQuestionAndWaitsForNothing) {
    AppDelegate delegate;
    // confirmQuit is left unset, so terminate opens the real message box, which the queued call
    // can then find as the active modal widget.
    delegate.quitGate.recordingElapsed = [] { return std::optional<double>(65); };
    int quits = 0, terminated = 0;
    delegate.quitApplication = [&] { ++quits; };
    delegate.onTerminate = [&] { ++terminated; };
    std::string shown;
    // Runs inside the question's loop, as the signal's handler does.
    QMetaObject::invokeMethod(
        &delegate,
        [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) shown = box->text().toStdString();
            delegate.terminateWithoutAsking();
        },
        Qt::QueuedConnection);
    // Blocks in the message box's own event loop, which delivers the call queued above. The call
    // must be queued first: otherwise nothing would close the box and the test would hang.
    delegate.terminate();
    EXPECT_EQ(shown, "Quit while a recording is running? It has been going for 1:05.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Two terminations overlap here, the one that asked and the one that closed its question, yet
    // quitting is counted once.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(terminated, 1);
    delegate.terminateWithoutAsking();  // a second signal changes nothing
    EXPECT_EQ(quits, 1);

    QuitHarness unasked(65);
    unasked.delegate.terminateWithoutAsking();
    EXPECT_TRUE(unasked.messages.empty());
    EXPECT_EQ(unasked.quits, 1);

    QuitHarness importing(std::nullopt);
    std::function<void()> completion;
    importing.delegate.onPrepareTermination = [&](std::function<void()> done) {
        completion = std::move(done);
        return true;
    };
    importing.delegate.terminate();
    EXPECT_EQ(importing.quits, 0);
    // The completion has not been called yet, so this quit overtakes a termination that is already
    // waiting.
    importing.delegate.terminateWithoutAsking();
    EXPECT_EQ(importing.quits, 1);
    EXPECT_EQ(importing.terminated, 1);
    completion();  // the import's late end finds the termination done
    EXPECT_EQ(importing.quits, 1);
}

TEST(StartupAlert, bodyListsEveryFailedCheck) {
    std::vector<Check> checks{
        {"microphone", CheckStatus::fail("denied"), "Allow it", std::string("Vesk may not use the microphone.")},
        {"system audio", CheckStatus::warn("quiet"), std::nullopt, std::nullopt},
        {"recordings folder", CheckStatus::fail("not writable"), std::string("Choose another folder"), std::nullopt},
        {"whisper", CheckStatus::fail("missing"), std::nullopt, std::nullopt},
    };
    // Failed checks alone are listed, with a blank line between them, so the warning about system
    // audio is missing. A check with its own sentence, the last field, shows just that: neither
    // "denied" nor "Allow it" appears. The others show name and detail, followed by the third
    // field on a new line if there is one.
    EXPECT_EQ(scribwell::StartupAlert::body(checks),
              "Vesk may not use the microphone.\n\nrecordings folder: not writable\nChoose another folder\n\n"
              "whisper: missing");
    EXPECT_EQ(scribwell::StartupAlert::body({{"a", CheckStatus::ok(), {}, {}}, {"b", CheckStatus::warn("w"), {}, {}}}),
              "");
}

// Which check fails matters: a failed microphone still lets the startup go on into setup, while a
// failed recordings folder stops it, alone or together with others. Warnings and an empty list do
// not hold it up.
TEST(StartupAlert, checksDecideWhetherTheStartupGoesOn) {
    using scribwell::Run;
    auto check = [](const char* name, CheckStatus status) { return Check{name, status, {}, {}}; };
    EXPECT_EQ(Run::verdict({}), Run::Verdict::proceed);
    EXPECT_EQ(Run::verdict({check("microphone", CheckStatus::warn("x"))}), Run::Verdict::proceed);
    EXPECT_EQ(Run::verdict({check("microphone", CheckStatus::fail("x")), check("disk", CheckStatus::ok())}),
              Run::Verdict::proceedIntoSetup);
    EXPECT_EQ(Run::verdict({check("microphone", CheckStatus::fail("x")), check("recordings folder", CheckStatus::fail("y"))}),
              Run::Verdict::stop);
    EXPECT_EQ(Run::Verdict::stop, Run::verdict({check("recordings folder", CheckStatus::fail("y"))}));
}

TEST(MainMenu, buildsFourSubmenusWithTheSetupItemShownUntilSetupIsDone) {
    struct Case {
        std::optional<long long> version;
        bool visible;
    };
    // The item is hidden from version 1 on; no version, 0 and -1 all count as setup not done.
    for (const auto& c : {Case{std::nullopt, true}, Case{0, true}, Case{-1, true}, Case{1, false}, Case{3, false}}) {
        AppDelegate delegate;
        // Declared after the delegate, so the menu is destroyed first, while the delegate it was
        // built for still exists.
        std::unique_ptr<QMenu> menu(scribwell::MainMenu::build(&delegate, c.version));
        ASSERT_NE(delegate.setupItem, nullptr);
        EXPECT_EQ(delegate.setupItem->text().toStdString(), "Setup…");
        // -99 only marks the case without a version in the failure message.
        EXPECT_EQ(delegate.setupItem->isVisible(), c.visible) << (c.version ? *c.version : -99);
    }

    scribwell::interface_language::Scope russian(scribwell::InterfaceLanguage::russian);
    AppDelegate delegate;
    int settings = 0, quits = 0;
    delegate.onShowSettings = [&] { ++settings; };
    delegate.quitApplication = [&] { ++quits; };
    std::unique_ptr<QMenu> menu(scribwell::MainMenu::build(&delegate, std::nullopt));
    QStringList titles;
    for (auto* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Vesk", "Файл", "Правка", "Окно"}));
    auto* app = menu->actions()[0]->menu();
    QStringList items;
    for (auto* action : app->actions())
        if (!action->isSeparator()) items << action->text();
    EXPECT_EQ(items, (QStringList{"О программе Vesky", "Идея или ошибка…", "Настройки…", "Начальная настройка…",
                                  "Проверить обновления…", "Завершить Vesky"}));
    // This index counts separators, unlike the filtered list above: settings is third there but
    // has index 3 here, because one separator comes before it.
    app->actions()[3]->trigger();  // settings
    EXPECT_EQ(app->actions()[3]->shortcut().toString(), "Ctrl+,");
    app->actions().last()->trigger();  // quit
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);
}

}  // namespace
