#pragma once
// The tray item and its menu: the recording state, start and stop, pause,
// automatic recording, the folder, and an item per window. Items whose
// callback is not set (their window is not part of the build) are hidden.
#include <QObject>
#include <memory>

#include "scribwell/App/MenuBarSurface.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace scribwell {

class TrayMenu final : public QObject, public MenuBarSurface {
    Q_OBJECT
public:
    explicit TrayMenu(bool visible);
    ~TrayMenu() override;

    void update(SurfaceState state, const std::optional<std::string>& elapsed) override;
    void updateAutoRecord(bool enabled, const std::optional<std::string>& decision) override;
    void updateConfigProblem(const std::optional<std::string>& headline) override;
    void feedbackWaiting(int count) override;
    void updateReady(const std::string& version) override;
    void setVisible(bool visible) override;
    void showTranscription(const std::optional<std::string>& line) override;
    void setSetupItemVisible(bool visible) override;
    void setUpdatesItemVisible(bool visible) override;
    void setDictationItemsVisible(bool visible) override;

    // For tests and the tray's own use.
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* icon() const { return tray_.get(); }
    // Shows and hides the items by whether their callbacks are set.
    void prepareToShow();

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction *stateLabel_, *transcriptionLabel_, *configProblem_, *toggle_, *pause_, *autoRecord_, *autoRecordStatus_,
        *showWindow_, *openFolder_, *recordings_, *import_, *dictationHistory_, *copyDictation_, *settings_, *setup_,
        *updates_, *feedback_, *about_, *quit_;
    bool setupVisible_ = true, updatesVisible_ = false, dictationVisible_ = false;
    bool visible_ = false;
};

}  // namespace scribwell
