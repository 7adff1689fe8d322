#include "platform/desktop/TrayHost.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env/Environment.h"

namespace platform {
namespace tray_host {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int answerWithinMs = 1000;

bool watcherWithHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (!bus.interface()->isServiceRegistered(watcherService)) return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask.setArguments({watcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    QDBusMessage answer = bus.call(ask, QDBus::Block, answerWithinMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    return answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The X11 system tray of the screen the program is on owns
// "_NET_SYSTEM_TRAY_S<screen>".
bool x11Tray() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return false;
    int screen = 0;
    if (auto display = Environment::get("DISPLAY")) {
        const std::string& d = *display;
        auto dot = d.rfind('.');
        auto colon = d.rfind(':');
        if (dot != std::string::npos && colon != std::string::npos && dot > colon) screen = std::atoi(d.c_str() + dot + 1);
    }
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    auto cookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
}  // namespace tray_host

TrayHost::TrayHost(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watching = new QDBusServiceWatcher(tray_host::watcherService, bus,
                                             QDBusServiceWatcher::WatchForRegistration, this);
    connect(watching, &QDBusServiceWatcher::serviceRegistered, this, &TrayHost::somethingRegistered);
    // A watcher may come up before the panel that draws its items.
    bus.connect(QString(), tray_host::watcherPath, tray_host::watcherService, QStringLiteral("StatusNotifierHostRegistered"),
                this, SLOT(somethingRegistered()));
}

TrayHost::~TrayHost() = default;

bool TrayHost::present() { return tray_host::watcherWithHost() || tray_host::x11Tray(); }

void TrayHost::somethingRegistered() {
    if (tray_host::watcherWithHost()) Q_EMIT appeared();
}

}  // namespace platform
