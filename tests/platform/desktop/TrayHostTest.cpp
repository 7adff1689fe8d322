// Following an X11 system tray on a private X display, with a stand-in tray
// that takes the screen's selection, announces itself, and ends.
#include "platform/desktop/TrayHost.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/desktop/PumpUntil.h"
#include "tests/support/XvfbServer.h"

namespace {
xcb_atom_t trayAtomNamed(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// A client that takes "_NET_SYSTEM_TRAY_S0" and tells every client on the
// root window, as a system tray does; it ends with its connection.
struct StandInTray {
    xcb_connection_t* c;
    explicit StandInTray(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
        const xcb_atom_t selection = trayAtomNamed(c, "_NET_SYSTEM_TRAY_S0");
        const xcb_atom_t manager = trayAtomNamed(c, "MANAGER");
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = screen->root;
        message.type = manager;
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = selection;
        message.data.data32[2] = window;
        xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
        xcb_flush(c);
    }
    ~StandInTray() { xcb_disconnect(c); }
};
}  // namespace

// A tray that comes up is told, and so is its end, whether it came before
// the program or after; with none on the screen, none is present.
TEST(TrayHost, HearsASystemTrayComeAndGo) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;
    // No session bus: only the X server's tray is followed here, and the
    // machine's own bus is never asked.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string previousBus = bus ? bus : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tray-host-test", 1);
    struct RestoreBus {
        const char* had;
        std::string value;
        ~RestoreBus() {
            if (had)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", value.c_str(), 1);
            else
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } restoreBus{bus, previousBus};
    int argc = 3;
    char name[] = "tray-host-test", option[] = "-platform", platformName[] = "xcb";
    char* argv[] = {name, option, platformName, nullptr};
    QGuiApplication application(argc, argv);

    std::vector<std::string> told;
    auto follow = [&](platform::TrayHost& host) {
        QObject::connect(&host, &platform::TrayHost::appeared, [&] { told.push_back("appeared"); });
        QObject::connect(&host, &platform::TrayHost::gone, [&] { told.push_back("gone"); });
    };
    {
        platform::TrayHost host;
        follow(host);
        EXPECT_FALSE(platform::TrayHost::present());
        {
            StandInTray tray(display.display());
            ASSERT_TRUE(desktoptest::pumpUntil([&] { return !told.empty(); }, std::chrono::seconds(20)));
            EXPECT_EQ(told, std::vector<std::string>{"appeared"});
            EXPECT_TRUE(platform::TrayHost::present());
        }
        ASSERT_TRUE(desktoptest::pumpUntil([&] { return told.size() == 2; }, std::chrono::seconds(20)));
        EXPECT_EQ(told.back(), "gone");
        EXPECT_FALSE(platform::TrayHost::present());
    }

    // A tray that was there before the program started.
    told.clear();
    auto tray = std::make_unique<StandInTray>(display.display());
    ASSERT_TRUE(desktoptest::pumpUntil([] { return platform::TrayHost::present(); }, std::chrono::seconds(20)));
    platform::TrayHost host;
    follow(host);
    tray.reset();
    ASSERT_TRUE(desktoptest::pumpUntil([&] { return !told.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(told, std::vector<std::string>{"gone"});
    EXPECT_FALSE(platform::TrayHost::present());
}
