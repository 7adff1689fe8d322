#pragma once
// The tray item and its menu: the user's main handle on the program. Every
// command only fires a callback; the controller pushes the recording state,
// the automatic-recording decision, problems and counts into it.
//
// Items whose callback is not set (their window is not part of the build)
// are hidden rather than left doing nothing.
//
// The item is made once the desktop has a tray to show it in, also when a
// tray comes up later. The keys the menu shows work in every ordinary window
// of the program, tray or no tray, except where a window answers the same
// key with a command of its own (see WindowKeys).
#include <QColor>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "scribwell/windows/Surfaces/MenuBarSurface.h"

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace platform {
class TrayHost;
}

namespace scribwell {

class RecordingDot;

class MenuBarController final : public QObject, public MenuBarSurface {
    Q_OBJECT
public:
    using State = SurfaceState;

    explicit MenuBarController(bool visible);
    ~MenuBarController() override;

    void update(State state, const std::optional<std::string>& elapsed) override;
    void updateAutoRecord(bool enabled, const std::optional<std::string>& decision) override;
    void updateConfigProblem(const std::optional<std::string>& headline) override;
    void feedbackWaiting(int count) override;
    void updateReady(const std::string& version) override;
    void setVisible(bool visible) override;
    void showTranscription(const std::optional<std::string>& line) override;
    void setSetupItemVisible(bool visible) override;
    void setUpdatesItemVisible(bool visible) override;
    void setDictationItemsVisible(bool visible) override;
    bool trayAvailable() const override;

    // A click on the tray item: a primary one goes to `onClick` when set;
    // a secondary one (right button or Control held), or any click without
    // `onClick`, opens the menu.
    void iconClicked(bool secondary);

    QMenu* menu() const { return menu_.get(); }
    // Present only while the item is shown.
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    RecordingDot& dot() const { return *dot_; }
    // The colours the mark is drawn in. Where an X11 system tray asks its
    // icons to take a colour, that one alone. Otherwise the panel may be
    // of either tone (a tray that says nothing is often not drawn in the
    // desktop's look): the text colour of the desktop's own light or dark
    // look (a panel follows the desktop, not this program's setting),
    // ringed in the other look's, so the mark shows on any panel.
    struct MarkColours {
        QColor ink;
        std::optional<QColor> edge;
        bool operator==(const MarkColours&) const = default;
    };
    static MarkColours panelInk();
    // While the desktop asks for less motion (WindowMotion), a running
    // recording shows a steady red dot instead of the pulse.
    bool motionReduced() const;
    State state() const { return state_; }
    // What a status bar would print beside the mark: "", " 1:02", " 1:02 paused".
    QString statusTitle() const { return title_; }
    // Shows and hides the items by whether their callbacks are set.
    void prepareToShow();
    // The menu's keys, in menu order, as the windows of the program have
    // them: each does what its item does, wherever the user is.
    const std::vector<QAction*>& keys() const { return keys_; }

    QAction *stateLabel, *transcriptionLabel, *configProblemItem, *toggleItem, *pauseItem, *autoRecordItem,
        *autoRecordStatus, *showWindowItem, *openFolderItem, *recordingsItem, *importItem, *dictationHistoryItem,
        *copyLastDictationItem, *settingsItem, *setupItem, *updatesItem, *feedbackItem, *aboutItem, *quitItem;

private:
    void makeItem();
    // Draws the mark again when the panel's colour changed.
    void redrawMark();
    void applyIcon();
    void showIcon(const QIcon& icon);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<RecordingDot> dot_;
    std::unique_ptr<platform::TrayHost> trayHost_;
    bool wanted_ = false;  // the item is asked for, tray or not
    std::vector<QAction*> keys_;
    State state_ = State::idle;
    std::optional<std::string> elapsed_;
    QString title_;
    qint64 shownIcon_ = 0;  // the cache key of the icon the tray item has
    std::optional<MarkColours> markColours_;  // those the mark is drawn in
    bool setupVisible_ = true, updatesVisible_ = false, dictationVisible_ = false;
};

}  // namespace scribwell
