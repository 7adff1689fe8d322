#pragma once
// Whether the desktop shows tray items, and word when a tray comes up or
// goes away while the program runs. A tray is a StatusNotifierWatcher on the
// session bus with a host that draws its items, or, on X11, a system tray
// that owns its selection ("_NET_SYSTEM_TRAY_S<screen>"). Both are followed:
// the bus for the watcher and its host, and the X server's root window for
// the MANAGER message a system tray sends when it takes the selection, and
// the owner's window for its end (on a connection of its own, so the
// toolkit's event masks stay as they are), whose colour property is followed
// too.
//
// Qt decides once per process, when its first tray icon is made, whether it
// speaks to a StatusNotifierWatcher; an icon made before a watcher is there
// never reaches one that comes later. So the tray icon is made only once
// this says a tray is present.
#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

class TrayHost : public QObject {
    Q_OBJECT
public:
    // Starts following the session bus for a watcher and its host and, on
    // X11, the screen's system-tray selection.
    explicit TrayHost(QObject* parent = nullptr);
    ~TrayHost() override;

    // Asks the desktop now (the question to the watcher waits at most a
    // second; an X11 system tray is seen at once).
    static bool present();

    // The colour the X11 system tray of the screen asks its icons to be
    // drawn in (the foreground of its "_NET_SYSTEM_TRAY_COLORS"), as
    // 0xRRGGBB; nothing when there is no such tray or it does not say.
    static std::optional<uint32_t> foreground();

Q_SIGNALS:
    // A tray came up: a watcher with its host (each time one of them
    // registers while the other is there), or an X11 system tray.
    void appeared();
    // A tray went away: the watcher left the bus, its host unregistered, or
    // the X11 system tray's window ended. Another tray may still be there:
    // `present` says.
    void gone();
    // The X11 system tray changed the colours it asks for (see foreground).
    void coloursChanged();

private Q_SLOTS:
    // Asks the watcher without waiting; its yes sends `appeared`.
    void somethingRegistered();
    void somethingWent();

private:
    struct X11Selection;
    std::unique_ptr<X11Selection> x11_;
    void followX11Selection();
    void readX11Events();
    // Listens for the end of the selection's owner window, if there is one;
    // false when it ended before it could be listened to.
    bool followOwner(uint32_t owner);
};

}  // namespace platform
