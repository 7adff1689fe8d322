#pragma once
// The keys every window of the program answers, wherever the user is: the
// program's own commands (Settings, Import, Quit, the edit keys, Close,
// Minimise) and the tray menu's keys. The desktop has no menu bar to hold
// them, so each window carries them itself.
//
// A window answers each key with one command. Where a tray key is also one
// of the windows' own commands (Ctrl+W shows the status window from the
// tray and closes the window in front), the window's command is the one a
// window answers; the tray's item keeps the key in the tray menu.
#include <QObject>
#include <vector>

class QAction;
class QEvent;
class QWidget;

namespace scribwell {

class WindowKeys final : public QObject {
    Q_OBJECT
public:
    // Whose command a key is. A window's own command wins over a tray key.
    enum class Owner { window, tray };

    static WindowKeys& shared();

    // From now on `action`'s key works in the program's windows, those open
    // now and every one that shows later, until the action is deleted. The
    // windows' own commands reach every window that takes the keyboard (the
    // notes panel too); tray keys reach the ordinary windows. Neither goes
    // to a floating bar or a question waiting for its answer.
    void serve(QAction* action, Owner owner);

    // Whether windows of this kind carry the windows' own commands, and the
    // tray's keys.
    static bool takesOwnCommands(const QWidget* window);
    static bool takesTrayKeys(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowKeys() = default;
    void serveIn(QWidget* window);

    struct Served {
        QAction* action;
        Owner owner;
    };
    std::vector<Served> served_;
    bool watching_ = false;
};

}  // namespace scribwell
