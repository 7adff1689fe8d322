#pragma once
// The application's one delegate: callback slots (hooks) that the start-up
// fills, the reopen rule, the quit question during a recording, and the
// termination path.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QAction;

namespace scribwell {

struct QuitGate {
    // Seconds the current recording has run, or none when nothing records.
    std::function<std::optional<double>()> recordingElapsed = [] { return std::optional<double>(); };
    // Whether a recording's audio waits in memory for room on a full disk
    // (while it records, or after its stop): a quit loses what does not fit.
    std::function<bool()> audioWaitsForRoom = [] { return false; };
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { now, later, cancel };
    using Clock = std::chrono::steady_clock;

    // The quit question: message, informative text, quit button, keep button;
    // true when the user chose to quit.
    using Confirm = std::function<bool(const QString& message, const QString& informative, const QString& quit,
                                       const QString& keep)>;

    explicit AppDelegate(QObject* parent = nullptr);

    std::function<void(bool alreadyActive)> onReopen;
    std::function<void()> onTerminate;
    // After `onTerminate`: keeps what the user typed and the program could
    // not write for the next start; a line for the terminal, or nothing.
    std::function<std::optional<std::string>()> onKeepUnsavedNotes;
    // Where the quit's own lines go; standard error unless replaced.
    std::function<void(const std::string&)> say;
    std::function<bool(std::function<void()> completion)> onPrepareTermination;
    std::function<void()> onShowSettings;
    std::function<void()> onShowSetup;
    std::function<void()> onImport;
    std::function<void()> onCheckForUpdates;
    std::function<void()> onShowAbout;
    std::function<void()> onShowFeedback;
    QuitGate quitGate;
    Clock::time_point becameActiveAt = Clock::time_point::min();
    QAction* setupItem = nullptr;

    // Shows the quit question; a modal alert unless replaced.
    Confirm confirmQuit;
    // Closes the quit question while it is open (its answer then counts for
    // nothing); closes the alert unless replaced.
    std::function<void()> dismissQuitQuestion;
    // Ends the event loop; QCoreApplication::exit unless replaced.
    std::function<void()> quitApplication;
    // Whether to arm the fast exit at termination (running from an installation).
    bool armsQuickExit = false;

    // How long the program must have been active to count as already
    // active when it is asked to open again.
    static constexpr std::chrono::milliseconds alreadyActiveAfter{300};

    void applicationDidBecomeActive(Clock::time_point now = Clock::now());
    // `onReopen` with whether the program had been active for
    // `alreadyActiveAfter` or longer; answers true.
    bool applicationShouldHandleReopen(Clock::time_point now = Clock::now());
    // The program is asked to open again while it runs (a second start).
    // One that is not in front (`inFront` false) comes forward with the
    // request, as a program started again does: it counts as just become
    // active. Then the reopen rule.
    void reopenRequested(bool inFront, Clock::time_point now = Clock::now());
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();

    // "h:mm:ss" from an hour on, else "m:ss".
    static std::string formatDuration(double seconds);

    // The quit question, in the language of the moment: during a recording
    // (`elapsed` seconds), after a stop whose audio waits for room, or both;
    // what a quit loses of audio that waits for room is said.
    struct QuitQuestion {
        std::string message, informative, quit, keep;
    };
    static QuitQuestion quitQuestion(std::optional<double> elapsed, bool audioWaitsForRoom);

public Q_SLOTS:
    // Asks the application to terminate: the quit question, a possible delay
    // for the controller to wind down, then the last call and the end of the
    // event loop.
    void terminate();
    // Answers a delayed termination.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    // A termination nobody is there to confirm (an interrupt or terminate
    // signal, the session's end): no quit question is asked, one already
    // open is closed and taken as "quit", and nothing the controller winds
    // down is waited for beyond what the quit's own bound allows.
    void terminateWithoutAsking();

    void showSettingsClicked();
    void showSetupClicked();
    void importClicked();
    void checkForUpdatesClicked();
    void showAboutClicked();
    void showFeedbackClicked();

private:
    bool terminating_ = false;
    bool pendingTermination_ = false;
    bool questionOpen_ = false;
    bool withoutAsking_ = false;
    QPointer<QMessageBox> question_;
    void finishTermination();
};

}  // namespace scribwell
