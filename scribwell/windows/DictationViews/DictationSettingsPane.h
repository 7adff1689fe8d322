#pragma once
// The Dictation page of the settings window: switches dictation on and off,
// shows what the dictation controller is doing (and why it can't work, when
// it can't), the microphone and keyboard-access rows, the key to hold (chosen
// by pressing it), the speech model, the meeting microphone, the tidy-up,
// the history and the floating button, and the dictionary editor. Every
// control writes its setting at once; every refresh reads them back. A
// speech model that can't run on this computer is listed with why and what
// helps, and can't be chosen; dictation is switched on only with a model
// that runs.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "scribwell/core/Dictation/DictationController.h"
#include "scribwell/core/Dictation/DictationKeyCapture.h"

class QEvent;
class QLabel;
class QObject;
class QWidget;

namespace scribwell {

class AccessRow;
class DictationDictionaryEditor;
class VeskButton;
class VeskPopUp;
class VeskToggle;

class DictationSettingsPane {
public:
    DictationSettingsPane();
    ~DictationSettingsPane();
    DictationSettingsPane(const DictationSettingsPane&) = delete;
    DictationSettingsPane& operator=(const DictationSettingsPane&) = delete;

    // The form, built at the first call and kept.
    QWidget* view();
    // The application's one controller (none until it is attached); refreshes.
    void setController(DictationController* controller);
    // Opens the recordings window on its dictation page.
    std::function<void()> onShowHistory;
    // Keys can be watched and the paste key sent (an X display with the
    // record and test extensions); tests replace it.
    std::function<bool()> keyboardAccess;

    void refresh();

    // The status line's text and colour for a controller status.
    struct Description {
        QString text;
        bool good = false;
        bool failed = false;
        bool operator==(const Description&) const = default;
    };
    static Description describe(const DictationController::Status& status, const DictationKey& key);
    static QString cleanupWords(DictationCleanup::Choice choice);
    static QString words(DictationKeyCapture::Refusal refusal);
    // The line under the key row for a configured key (while not capturing).
    static QString hint(const DictationKey& key);
    // The warning for a key the desktop's programs edit with (Ctrl+V, Ctrl+C,
    // Ctrl+X, Ctrl+Z); none for any other key.
    static std::optional<QString> editingChordWarning(const DictationKey& key);

    // Key capture: "Change…" starts it, "Cancel" ends it.
    void keyChangeClicked();
    bool capturing() const { return capture_.has_value(); }

    VeskToggle* enabled() const { return enabled_; }
    QLabel* status() const { return status_; }
    VeskButton* retry() const { return retry_; }
    QLabel* keyName() const { return keyName_; }
    VeskButton* keyChange() const { return keyChange_; }
    QLabel* keyHint() const { return keyHint_; }
    VeskPopUp* enginePopup() const { return enginePopup_; }
    // Why each listed model that can't run here doesn't, and what helps.
    QLabel* engineNote() const { return engineNote_; }
    // Under the switch while it can't be switched on: the model it needs.
    QLabel* switchNote() const { return switchNote_; }
    VeskPopUp* meetingPopup() const { return meetingPopup_; }
    VeskPopUp* cleanupPopup() const { return cleanupPopup_; }
    QLabel* cleanupNote() const { return cleanupNote_; }
    VeskToggle* historyEnabled() const { return historyEnabled_; }
    VeskToggle* barEnabled() const { return barEnabled_; }
    AccessRow* micRow() const { return micRow_; }
    AccessRow* keyboardRow() const { return keyboardRow_; }
    DictationDictionaryEditor& dictionaryEditor() { return *dictionaryEditor_; }

private:
    class CaptureFilter;
    void build();
    void beginCapture();
    void endCapture();
    // True to swallow the event.
    bool captureEvent(QObject* watched, QEvent* event);

    QPointer<QWidget> view_;
    bool built_ = false;
    DictationController* controller_ = nullptr;
    VeskToggle* enabled_ = nullptr;
    QLabel* status_ = nullptr;
    VeskButton* retry_ = nullptr;
    QLabel* keyName_ = nullptr;
    VeskButton* keyChange_ = nullptr;
    QLabel* keyHint_ = nullptr;
    VeskPopUp* enginePopup_ = nullptr;
    QLabel* engineNote_ = nullptr;
    QLabel* switchNote_ = nullptr;
    VeskPopUp* meetingPopup_ = nullptr;
    VeskPopUp* cleanupPopup_ = nullptr;
    QLabel* cleanupNote_ = nullptr;
    VeskToggle* historyEnabled_ = nullptr;
    VeskToggle* barEnabled_ = nullptr;
    std::unique_ptr<DictationDictionaryEditor> dictionaryEditor_;
    AccessRow* micRow_ = nullptr;
    AccessRow* keyboardRow_ = nullptr;
    ConfigWatch::Token configWatch_;
    NotificationCenter::Token statusObserver_ = 0;
    std::optional<DictationKeyCapture> capture_;
    std::unique_ptr<CaptureFilter> captureFilter_;
    std::set<int64_t> modifiersDown_;
    std::optional<QString> refusal_;
};

}  // namespace scribwell
