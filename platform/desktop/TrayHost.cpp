#include "platform/desktop/TrayHost.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <string>

#include "platform/env/Environment.h"

namespace platform {
namespace tray_host {
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int answerWithinMs = 1000;

// Whether a panel draws the watcher's items. Sent without starting a watcher
// that is not running: a name nobody owns is answered at once with an error.
QDBusMessage watcherQuestion() {
    QDBusMessage ask = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask.setArguments({watcherService, QStringLiteral("IsStatusNotifierHostRegistered")});
    ask.setAutoStartService(false);
    return ask;
}

bool saysYes(const QDBusMessage& answer) {
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return false;
    return answer.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool watcherWithHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    return saysYes(bus.call(watcherQuestion(), QDBus::Block, answerWithinMs));
}

bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

xcb_atom_t atomNamed(xcb_connection_t* c, const std::string& name, bool onlyIfExists) {
    auto cookie = xcb_intern_atom(c, onlyIfExists ? 1 : 0, static_cast<uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The screen the display name points at ("host:display.screen"), 0 by default.
int screenNumber() {
    int screen = 0;
    if (auto display = Environment::get("DISPLAY")) {
        char* host = nullptr;
        int number = 0;
        if (!xcb_parse_display(display->c_str(), &host, &number, &screen)) screen = 0;
        std::free(host);
    }
    return screen;
}

std::string selectionName(int screen) { return "_NET_SYSTEM_TRAY_S" + std::to_string(screen); }

// The property a system tray's window carries with the colours it asks its
// icons to take: foreground, error, warning and success, each as red, green
// and blue of 16 bits.
const std::string coloursName = "_NET_SYSTEM_TRAY_COLORS";

// The toolkit's connection to the X server, when the program shows on one.
xcb_connection_t* toolkitConnection() {
    if (!onX11()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window of the X11 system tray of the screen the program is on: the
// owner of its selection.
xcb_window_t trayWindow(xcb_connection_t* c) {
    const xcb_atom_t selection = atomNamed(c, selectionName(screenNumber()), true);
    if (selection == XCB_ATOM_NONE) return XCB_NONE;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!owner) return XCB_NONE;
    const xcb_window_t window = owner->owner;
    std::free(owner);
    return window;
}

bool x11Tray() {
    xcb_connection_t* c = toolkitConnection();
    return c && trayWindow(c) != XCB_NONE;
}
}  // namespace tray_host

// The program's own connection to the X server, listening on the root
// window for the message a new system tray sends to every client.
struct TrayHost::X11Selection {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t manager = XCB_ATOM_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t colours = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> readable;

    ~X11Selection() {
        readable.reset();
        if (connection) xcb_disconnect(connection);
    }
};

TrayHost::TrayHost(QObject* parent) : QObject(parent) {
    followX11Selection();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watching = new QDBusServiceWatcher(
        tray_host::watcherService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watching, &QDBusServiceWatcher::serviceRegistered, this, &TrayHost::somethingRegistered);
    connect(watching, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHost::somethingWent);
    // A watcher may come up before the panel that draws its items, and
    // outlive it.
    bus.connect(QString(), tray_host::watcherPath, tray_host::watcherService, QStringLiteral("StatusNotifierHostRegistered"),
                this, SLOT(somethingRegistered()));
    bus.connect(QString(), tray_host::watcherPath, tray_host::watcherService,
                QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(somethingWent()));
}

TrayHost::~TrayHost() = default;

bool TrayHost::present() { return tray_host::x11Tray() || tray_host::watcherWithHost(); }

std::optional<uint32_t> TrayHost::foreground() {
    xcb_connection_t* c = tray_host::toolkitConnection();
    if (!c) return std::nullopt;
    const xcb_window_t tray = tray_host::trayWindow(c);
    const xcb_atom_t colours = tray_host::atomNamed(c, tray_host::coloursName, true);
    if (tray == XCB_NONE || colours == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, tray, colours, XCB_ATOM_CARDINAL, 0, 12), nullptr);
    if (!reply) return std::nullopt;
    std::optional<uint32_t> colour;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 3 * 4) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        auto eight = [](uint32_t sixteen) { return (sixteen & 0xffff) >> 8; };
        colour = eight(value[0]) << 16 | eight(value[1]) << 8 | eight(value[2]);
    }
    std::free(reply);
    return colour;
}

void TrayHost::somethingRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(tray_host::watcherQuestion(), tray_host::answerWithinMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (tray_host::saysYes(call->reply())) Q_EMIT appeared();
    });
}

void TrayHost::somethingWent() { Q_EMIT gone(); }

void TrayHost::followX11Selection() {
    if (!tray_host::onX11()) return;
    auto display = Environment::get("DISPLAY");
    auto watch = std::make_unique<X11Selection>();
    int screen = 0;
    watch->connection = xcb_connect(display ? display->c_str() : nullptr, &screen);
    xcb_connection_t* c = watch->connection;
    if (xcb_connection_has_error(c)) return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return;
    watch->manager = tray_host::atomNamed(c, "MANAGER", false);
    watch->selection = tray_host::atomNamed(c, tray_host::selectionName(screen), false);
    watch->colours = tray_host::atomNamed(c, tray_host::coloursName, false);
    if (watch->manager == XCB_ATOM_NONE || watch->selection == XCB_ATOM_NONE) return;
    // A manager of a selection announces itself to the clients that listen
    // for structure changes on the root window.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screens.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    watch->readable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(watch->readable.get(), &QSocketNotifier::activated, this, [this] { readX11Events(); });
    x11_ = std::move(watch);
    // The tray already there, whose end is told.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11_->selection), nullptr);
    if (owner) {
        if (owner->owner != XCB_NONE) followOwner(owner->owner);
        std::free(owner);
    }
    readX11Events();  // what arrived while the atoms were asked for
}

bool TrayHost::followOwner(uint32_t owner) {
    xcb_connection_t* c = x11_->connection;
    // Its end, and a change of the colours it asks for.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, owner, XCB_CW_EVENT_MASK, &mask));
    if (!error) return true;
    std::free(error);  // the window ended before it could be listened to
    return false;
}

void TrayHost::readX11Events() {
    if (!x11_) return;
    xcb_connection_t* c = x11_->connection;
    bool trayCame = false, trayWent = false, recoloured = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const uint8_t type = event->response_type & ~0x80;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->type == x11_->manager && message->format == 32 && message->data.data32[1] == x11_->selection) {
                trayCame = true;
                // Its window ends with it (the selection then has no owner).
                if (!followOwner(message->data.data32[2])) trayWent = true;
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->atom == x11_->colours) recoloured = true;
        } else if (type == XCB_DESTROY_NOTIFY) {
            // Only owners' windows are listened to; the root's own children
            // are not (the root is watched for structure, not substructure).
            trayWent = true;
        }
        std::free(event);
    }
    // A server that went away sends nothing more.
    if (xcb_connection_has_error(c)) x11_->readable->setEnabled(false);
    if (trayCame) Q_EMIT appeared();
    if (trayWent) Q_EMIT gone();
    if (recoloured) Q_EMIT coloursChanged();
}

}  // namespace platform
