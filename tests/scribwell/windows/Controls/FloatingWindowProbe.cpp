// Shows one floating panel on the X display it is given and prints what the
// window manager would read from it: its state atoms, its workspace, and
// whether a compositing manager is running. The floating-window test runs it
// under a private X server.
#include <xcb/xcb.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/desktop/FloatingWindow.h"

namespace {
std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    auto reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply) return "?";
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget panel;
    panel.resize(120, 40);
    platform::FloatingWindow::prepare(&panel);
    panel.show();
    QApplication::processEvents();
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::puts("no x11");
        return 1;
    }
    xcb_connection_t* c = x11->connection();
    auto window = static_cast<xcb_window_t>(panel.winId());
    auto state = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 32), nullptr);
    if (state) {
        auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(state));
        int n = xcb_get_property_value_length(state) / 4;
        for (int i = 0; i < n; ++i) std::printf("state %s\n", atomName(c, atoms[i]).c_str());
        std::free(state);
    }
    auto desktop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (desktop && xcb_get_property_value_length(desktop) == 4)
        std::printf("desktop %u\n", *static_cast<uint32_t*>(xcb_get_property_value(desktop)));
    std::free(desktop);
    std::printf("compositing %d\n", platform::FloatingWindow::compositing() ? 1 : 0);
    std::printf("focus %d\n", panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) ? 0 : 1);
    return 0;
}
