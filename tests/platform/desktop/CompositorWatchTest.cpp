// Following whether a compositing manager runs, on a private X display,
// with a stand-in manager that takes and leaves the selection.
#include "platform/desktop/CompositorWatch.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/platform/desktop/PumpUntil.h"
#include "tests/support/XvfbServer.h"

namespace {
// A client that owns "_NET_WM_CM_S0" as a compositing manager does.
struct StandInManager {
    xcb_connection_t* c;
    explicit StandInManager(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
        const char* name = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        xcb_flush(c);
    }
    ~StandInManager() { xcb_disconnect(c); }
};
}  // namespace

TEST(CompositorWatch, HearsAManagerComeAndGoWithoutAsking) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;
    int argc = 1;
    char name[] = "compositor-watch-test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    platform::CompositorWatch watch(display.display());
    ASSERT_TRUE(watch.follows());
    EXPECT_FALSE(watch.compositing());
    std::vector<bool> told;
    QObject::connect(&watch, &platform::CompositorWatch::changed, [&](bool on) { told.push_back(on); });
    {
        StandInManager manager(display.display());
        EXPECT_TRUE(desktoptest::pumpUntil([&] { return watch.compositing(); }));
        // A manager already there when a watch starts is seen at once.
        platform::CompositorWatch later(display.display());
        EXPECT_TRUE(later.compositing());
    }
    // The manager's client went away, and its selection with it.
    EXPECT_TRUE(desktoptest::pumpUntil([&] { return !watch.compositing(); }));
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}
