// The grab of a held key on a private X display, with a focused window of the
// test's own that notes the key events it receives and another client that
// types.
#include "platform/input/HeldKeyGrab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input/GlobalHotKey.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;
using platform::HeldKeyGrab;

namespace {

// A focused window and the key events it got: (key symbol, press).
struct FocusedWindow {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    std::vector<std::pair<KeySym, bool>> got;

    FocusedWindow() {
        if (!display) return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
        XMapWindow(display, window);
        XSync(display, False);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    ~FocusedWindow() {
        if (display) XCloseDisplay(display);
    }
    void read() {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == KeyPress || e.type == KeyRelease)
                got.emplace_back(XLookupKeysym(&e.xkey, 0), e.type == KeyPress);
        }
    }
    bool waitFor(const std::function<bool()>& done) {
        return testsupport::waitUntil([&] {
            read();
            return done();
        });
    }
    // The display holds the key down: its press has been dealt out.
    bool isDown(KeySym sym) {
        char keys[32] = {};
        XQueryKeymap(display, keys);
        const KeyCode code = XKeysymToKeycode(display, sym);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }
    bool has(KeySym sym, bool press) const {
        for (const auto& e : got)
            if (e == std::pair{sym, press}) return true;
        return false;
    }
};

// Another client of the display, pressing keys as a person would.
struct Typist {
    Display* display = XOpenDisplay(nullptr);
    ~Typist() {
        if (display) XCloseDisplay(display);
    }
    void key(KeySym sym, bool press) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), press ? True : False, CurrentTime);
        XSync(display, False);
    }
};

TEST(HeldKeyGrab, HoldsBackOnlyTheKeyAndGivesTheKeyboardBack) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer server;
    FocusedWindow front;
    Typist typist;
    ASSERT_TRUE(front.display && typist.display);

    // Ctrl+V grabbed: V stays away, Ctrl arrives, let go of before V too.
    // (The program's own Ctrl+V passing the grab is shown by a whole dictation.)
    HeldKeyGrab grab("test-grab");
    ASSERT_TRUE(grab.start("v", platform::GlobalHotKey::control));
    EXPECT_TRUE(grab.isGrabbing());
    typist.key(XK_Control_L, true);
    typist.key(XK_v, true);
    ASSERT_TRUE(front.waitFor([&] { return front.has(XK_Control_L, true) && front.isDown(XK_v); }));
    typist.key(XK_Control_L, false);
    ASSERT_TRUE(front.waitFor([&] { return front.has(XK_Control_L, false); }));
    typist.key(XK_v, false);
    typist.key(XK_b, true);
    typist.key(XK_b, false);
    ASSERT_TRUE(front.waitFor([&] { return front.has(XK_b, false); }));
    const std::vector<std::pair<KeySym, bool>> expected = {
        {XK_Control_L, true}, {XK_Control_L, false}, {XK_b, true}, {XK_b, false}};
    EXPECT_EQ(front.got, expected);

    // A second program can't take the same combination.
    HeldKeyGrab other("test-other");
    EXPECT_FALSE(other.start("v", platform::GlobalHotKey::control));
    EXPECT_FALSE(other.isGrabbing());

    // Stopped while the key is down and the keyboard waits on the grab: the
    // keyboard is the window's again.
    front.got.clear();
    ASSERT_TRUE(grab.start("F5", 0));
    typist.key(XK_F5, true);
    ASSERT_TRUE(front.waitFor([&] { return front.isDown(XK_F5); }));
    grab.stop();
    EXPECT_FALSE(grab.isGrabbing());
    typist.key(XK_a, true);
    typist.key(XK_a, false);
    ASSERT_TRUE(front.waitFor([&] { return front.has(XK_a, false); }));
    typist.key(XK_F5, false);
    EXPECT_TRUE(front.has(XK_a, true));
    EXPECT_FALSE(front.has(XK_F5, true));
}

}  // namespace
