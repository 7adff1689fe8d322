#pragma once
// Whether the desktop shows tray items, and word when a tray comes up while
// the program runs. A tray is a StatusNotifierWatcher on the session bus
// with a host that draws its items, or, on X11, a system tray that owns its
// selection.
//
// Qt decides once per process, when its first tray icon is made, whether it
// speaks to a StatusNotifierWatcher; an icon made before a watcher is there
// never reaches one that comes later. So the tray icon is made only once
// this says a tray is present.
#include <QObject>

namespace platform {

class TrayHost : public QObject {
    Q_OBJECT
public:
    // Starts following the session bus for a watcher and its host.
    explicit TrayHost(QObject* parent = nullptr);
    ~TrayHost() override;

    // Asks the desktop now (each question waits at most a second).
    static bool present();

Q_SIGNALS:
    // A tray came up: a watcher registered, or its host did. Sent each time
    // one of them does while a tray is present.
    void appeared();

private Q_SLOTS:
    void somethingRegistered();
};

}  // namespace platform
