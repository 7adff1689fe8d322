/*
 * Sets up widgets as floating panels and tells whether translucency will be drawn. Qt's window
 * flags do the work on every platform; on X11, window manager properties are also written straight
 * to the native window over Qt's own xcb connection. The compositing answer comes from a forced
 * value if there is one, then from the platform name, then from the shared CompositorWatch.
 */
#include "platform/desktop/FloatingWindow.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <optional>
#include <string>

#include "platform/desktop/CompositorWatch.h"

namespace platform {
namespace {
// Empty means no override, which differs from a forced false.
std::optional<bool> forcedCompositing;

// Null on any platform but xcb, which callers take as the sign to skip the X11 work. The
// connection belongs to Qt and must not be closed here.
xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 has the server create the atom if it does not exist yet. Waiting for the reply costs a
    // round trip for each name.
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
}
}  // namespace

void FloatingWindow::prepare(QWidget* window) {
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Set before winId() below creates the native window, since its pixel format with alpha is
    // chosen at creation.
    window->setAttribute(Qt::WA_TranslucentBackground);
    xcb_connection_t* c = x11Connection();
    if (!c) return;
    // The window manager reads these when the window is mapped; Qt keeps
    // state atoms that are already set when it adds its own.
    auto id = static_cast<xcb_window_t>(window->winId());
    xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_STICKY"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_ABOVE")};
    // The 4 is the number of atoms in states and must follow it if the list changes.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4, states);
    // All bits set is the window manager convention for a window on every desktop.
    uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    // xcb only queues requests, so this sends them to the server now.
    xcb_flush(c);
}

bool FloatingWindow::compositing() {
    if (forcedCompositing) return *forcedCompositing;
    QString platformName = QGuiApplication::platformName();
    // A prefix match also takes in variants such as "wayland-egl".
    if (platformName.startsWith(QLatin1String("wayland"))) return true;
    // Followed, not asked for each time: see CompositorWatch.
    CompositorWatch* watch = CompositorWatch::shared();
    return watch && watch->compositing();
}

// The value is copied, so the pointer need only be valid during the call.
void FloatingWindow::overrideCompositing(const bool* value) {
    if (value)
        forcedCompositing = *value;
    else
        forcedCompositing.reset();
}

}  // namespace platform
