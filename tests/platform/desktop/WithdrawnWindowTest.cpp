// A window taken off the screen while minimised and shown again, on a
// private X display with a window manager, as the toolkit does it: told
// first, it comes back as a window; the hint the manager reads when the
// window is mapped says so before the toolkit maps it.
#include "platform/desktop/WithdrawnWindow.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "tests/platform/desktop/PumpUntil.h"
#include "tests/support/WindowManager.h"
#include "tests/support/XvfbServer.h"

namespace {
// The display as the window manager sees it, from a connection of the test's own.
struct Observer {
    xcb_connection_t* c;
    explicit Observer(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~Observer() { xcb_disconnect(c); }

    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    }
    std::vector<uint32_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        std::vector<uint32_t> values;
        auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 64), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    // ICCCM's WM_STATE as the manager set it: 1 normal, 3 iconic; none once withdrawn.
    std::optional<uint32_t> wmState(xcb_window_t window) const {
        const xcb_atom_t name = atom("WM_STATE");
        const auto values = property(window, name, name);
        if (values.empty() || values[0] == 0) return std::nullopt;
        return values[0];
    }
    // The state the window asks to be mapped in (WM_HINTS), when it says one.
    std::optional<uint32_t> initialState(xcb_window_t window) const {
        const auto hints = property(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
        if (hints.size() < 3 || !(hints[0] & (1u << 1))) return std::nullopt;
        return hints[2];
    }
    bool viewable(xcb_window_t window) const {
        auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool on = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return on;
    }
};
}  // namespace

TEST(WithdrawnWindow, ComesBackAsAWindowNotMinimised) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    if (!testsupport::WindowManager::available()) GTEST_SKIP() << "no openbox";
    testsupport::XvfbServer display;
    testsupport::WindowManager manager(display.display());
    ASSERT_TRUE(manager.running());
    int argc = 3;
    char name[] = "withdrawn-window-test", option[] = "-platform", platformName[] = "xcb";
    char* argv[] = {name, option, platformName, nullptr};
    QApplication application(argc, argv);
    Observer x(display.display());

    QWidget window;
    window.resize(240, 120);
    window.showMinimized();
    const auto id = static_cast<xcb_window_t>(window.winId());
    ASSERT_TRUE(desktoptest::pumpUntil([&] { return x.wmState(id) == 3u; }));
    // Off the screen and out of the taskbar, still minimised as far as the
    // toolkit knows: its hints say to map it minimised again.
    window.hide();
    ASSERT_TRUE(desktoptest::pumpUntil([&] { return !x.wmState(id); }));

    platform::WithdrawnWindow::comesBackNormal(&window);
    // The change goes over the program's own connection: this one sees it
    // once the server has taken it from there.
    EXPECT_TRUE(desktoptest::pumpUntil([&] { return x.initialState(id) == 1u; })) << "initial state " << x.initialState(id).value_or(0);
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    EXPECT_TRUE(desktoptest::pumpUntil([&] { return x.wmState(id) == 1u && x.viewable(id) && window.isVisible() && !window.isMinimized(); }))
        << "state " << x.wmState(id).value_or(0) << " minimised " << window.isMinimized();
}
