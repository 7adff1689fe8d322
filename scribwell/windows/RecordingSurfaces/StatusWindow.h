#pragma once
// The small window under the tray icon: start, pause, resume and stop a
// recording by hand, switch auto-record and the live transcript, and see at
// a glance what the program is doing (state and elapsed time, which sources
// deliver sound, post-processing, transcription, a configuration problem,
// an import, and the live transcript of the running meeting). Files dropped
// on it are imported. It owns no recording logic: its owner pushes state in
// and hears the user's actions through the callbacks.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTextCharFormat>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/RecordingSurfaces/LiveTranscript.h"

class QLabel;
class QTextEdit;
class QWidget;
class QVBoxLayout;

namespace scribwell {

class AppMenuButton;
class ProcessingReport;
class ProcessingLine;
class LevelMeter;
class MediaImportStatusView;
class VeskButton;
class VeskToggle;
class VeskSurface;
class TruncatingLabel;
class WrappingLabel;

class StatusWindow : public QObject {
    Q_OBJECT
public:
    enum class State { idle, recording, paused };
    static constexpr int width = 320;
    static constexpr int restingHeight = 284;
    static constexpr int liveHeight = 460;

    explicit StatusWindow(ProcessingReport& report, QObject* parent = nullptr);
    ~StatusWindow() override;

    std::function<void()> onToggle;
    std::function<void()> onTogglePause;
    std::function<void()> onToggleAutoRecord;
    std::function<void(bool)> onToggleLive;
    // Why the live transcript can't run now (its model is not on this
    // computer, and where a copy goes); none when it can. Unset: it can.
    // Switching it on then leaves the switch off, the setting untouched, and
    // the reason under it.
    std::function<std::optional<std::string>()> liveUnavailable;
    std::function<void()> onOpenFolder;
    std::function<void()> onShowRecordings;
    std::function<void()> onChooseImport;
    std::function<void(const std::vector<std::filesystem::path>&)> onImportFiles;
    std::function<void()> onCancelImport;
    // The window's own menu (the button in the header's corner): Settings…,
    // About and Quit, also where no tray shows the tray's menu.
    std::function<void()> onShowSettings;
    std::function<void()> onShowAbout;
    std::function<void()> onQuit;

    // Opens the window under the tray icon's frame (screen coordinates;
    // none when the tray doesn't say), or closes it when it is in front.
    void toggle(const std::optional<QRect>& below);
    void update(State state, const std::optional<std::string>& elapsed);
    void updateSources(bool mic, bool system);
    void updateAutoRecord(bool enabled, const std::optional<std::string>& decision);
    void updateTranscription(const std::optional<std::string>& line);
    // Why the last transcription failed and what to do, in a sentence; none hides it.
    void updateTranscriptionTrouble(const std::optional<std::string>& sentence);
    // Whether a stopped recording waits for room on the disk, its audio held
    // in memory: while idle, the window says so, and what to do, in place
    // of "Ready to record".
    void updateRoomWait(bool waits);
    void updateConfigProblem(const std::optional<std::string>& line);
    void updateLive(const LiveTranscript::Snapshot& snapshot);
    // Grows the window when its rows no longer fit; never shrinks it.
    void growToFitContent();

    // The import status line under the settings card; the owner drives it
    // (then calls `growToFitContent`).
    MediaImportStatusView& importStatus() const { return *importStatus_; }

    // Sets a toggle without sending its action. The live transcript's shows
    // off while its model is missing, and the line under it says why.
    void setAutoRecordChecked(bool on);
    void setLiveChecked(bool on);
    // The window keeps an entry in the taskbar while `on`: what would hide
    // it (its close button, the tray's click, the loss of focus after the
    // tray opened it) minimises it into the taskbar instead. Switched on
    // while hidden it goes there at once; switched off, a minimised window
    // leaves the taskbar and one on screen stays until it is put away.
    // While it is off, a minimised window leaves the screen and the taskbar.
    void setInTaskbar(bool on);
    bool inTaskbar() const { return inTaskbar_; }
    // On screen: shown and not minimised.
    bool isVisible() const;
    // The window's frame on screen, none while it is hidden.
    std::optional<QRect> frame() const;
    // Brings the window forward; `makeKey` also gives it the keyboard focus.
    void orderFront(bool makeKey);
    void orderOut();
    // The line under the state: what transcription does, or how recording starts.
    void updateHint();

    // Where the window's frame goes for a tray icon frame `item` on a screen
    // whose visible area is `visible`; `window` is the frame's size, the
    // title bar and borders included.
    static QPoint origin(const QSize& window, const QRect& item, const QRect& visible);

    QWidget* panel() const { return panel_; }
    bool isRecording() const { return recording_; }
    bool leavesWithFocus() const { return leavesWithFocus_; }
    const std::optional<std::string>& transcribing() const { return transcribing_; }
    bool liveTextVisible() const { return liveTextVisible_; }
    bool liveRevealedAfterStop() const { return liveRevealedAfterStop_; }
    std::optional<int> heightBeforeLive() const { return heightBeforeLive_; }
    int fittingHeight() const;

    QLabel* icon() const { return icon_; }
    QLabel* stateLabel() const;
    QLabel* hintLabel() const;
    QWidget* timerRow() const { return timerRow_; }
    QLabel* timerLabel() const { return timerLabel_; }
    LevelMeter* meter() const { return meter_; }
    QWidget* sources() const { return sources_; }
    QLabel* micLight() const { return micLight_; }
    QLabel* systemLight() const { return systemLight_; }
    ProcessingLine* processing() const { return processing_; }
    QLabel* transcriptionLabel() const;
    QLabel* configProblemLabel() const;
    QLabel* transcriptionTroubleLabel() const { return troubleLabel_; }
    VeskButton* toggleButton() const { return toggleButton_; }
    VeskButton* pauseButton() const { return pauseButton_; }
    VeskToggle* autoRecordCheckbox() const { return autoRecordCheckbox_; }
    VeskToggle* liveCheckbox() const { return liveCheckbox_; }
    QLabel* liveStatus() const;
    VeskButton* liveReveal() const { return liveReveal_; }
    AppMenuButton* appMenu() const { return appMenu_; }
    QTextEdit* liveText() const { return liveText_; }
    QWidget* liveScroll() const { return liveScroll_; }
    QWidget* liveSection() const { return liveSection_; }
    // The icon's and each light's tint now.
    QColor iconTint() const { return iconTint_; }
    bool micActive() const { return micActive_; }
    bool systemActive() const { return systemActive_; }

private:
    void build(ProcessingReport& report);
    void resize(int height);
    void showLiveText(bool show);
    void renderLive(const std::vector<LiveTranscript::Entry>& entries);
    void revealClicked();
    void liveToggled(bool on);
    // The line under the live switch: the engine's status, else why it
    // can't be switched on; the section hides when it has nothing to show.
    void placeLiveLine();
    void paintIcon();
    void paintLights();
    // The state line while no recording runs: ready, or waiting for room.
    void showIdleState();
    void saveFrame();
    void restoreFrame();
    // Hidden, or minimised into the taskbar while the window keeps its entry there.
    void putAway();
    // Shown and raised, out of the taskbar's minimised state.
    void bringUp();
    // Hidden, with no taskbar entry.
    void withdraw();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> panel_;
    QVBoxLayout* rows_ = nullptr;
    QLabel* icon_ = nullptr;
    VeskSurface* iconTile_ = nullptr;
    TruncatingLabel* stateLabel_ = nullptr;
    WrappingLabel* hintLabel_ = nullptr;
    QWidget* timerRow_ = nullptr;
    ProcessingLine* processing_ = nullptr;
    LevelMeter* meter_ = nullptr;
    QLabel* timerLabel_ = nullptr;
    QLabel* micLight_ = nullptr;
    QLabel* systemLight_ = nullptr;
    QWidget* sources_ = nullptr;
    WrappingLabel* transcriptionLabel_ = nullptr;
    WrappingLabel* configProblemLabel_ = nullptr;
    QLabel* troubleLabel_ = nullptr;
    VeskButton* toggleButton_ = nullptr;
    VeskButton* pauseButton_ = nullptr;
    VeskToggle* autoRecordCheckbox_ = nullptr;
    VeskToggle* liveCheckbox_ = nullptr;
    QLabel* liveStatus_ = nullptr;
    VeskButton* liveReveal_ = nullptr;
    QTextEdit* liveText_ = nullptr;
    QWidget* liveScroll_ = nullptr;
    QWidget* liveSection_ = nullptr;
    QVBoxLayout* importSlot_ = nullptr;
    MediaImportStatusView* importStatus_ = nullptr;
    QWidget* importRow_ = nullptr;
    AppMenuButton* appMenu_ = nullptr;

    std::vector<LiveTranscript::Entry> liveEntries_;  // what the document shows
    std::vector<int> liveStarts_;                     // where each entry starts in it
    std::vector<QTextCharFormat> liveTails_;          // the format each entry ends in
    int liveTrimmed_ = 0;                             // line breaks trimmed off its end
    QTextCharFormat liveTailFormat_;
    bool liveBuilt_ = false;
    Look liveLook_ = Look::light;
    bool liveTextVisible_ = false;
    QString liveLine_;                   // the live engine's status line
    bool liveOff_ = false;               // that line says it is switched off
    std::optional<QString> liveRefusal_;  // why switching it on was refused
    std::optional<int> heightBeforeLive_;
    bool liveRevealedAfterStop_ = false;
    bool recording_ = false;
    bool roomWait_ = false;
    bool leavesWithFocus_ = false;
    bool leaveObserver_ = false;
    std::optional<std::string> transcribing_;
    State state_ = State::idle;
    bool shownOnce_ = false;
    QString elapsed_;  // the recording's time as last told
    bool inTaskbar_ = false;
    bool lightsShown_ = false;
    QColor iconTint_;
    const void* iconTone_ = nullptr;
    bool micActive_ = false;
    bool systemActive_ = false;
};

}  // namespace scribwell
