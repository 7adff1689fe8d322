// The Wayland layer against a stand-in portal on a private session bus: the
// shortcut bound and its presses reported, the paste key sent as key
// symbols, refusals and a desktop without the portals; and the choice of layer.
#include <gtest/gtest.h>

#include "FakePortal.h"
#include "PrivateBus.h"
#include "platform/input/InputLayer.h"
#include "platform/input/PortalKeyboard.h"
#include "platform/input/PortalShortcut.h"

using namespace platform;
using testbus::BusEnvironment;
using testbus::waitUntil;
using testinput::FakePortal;

namespace {

auto* const environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

TEST(PortalShortcut, BindsTheShortcutAndReportsEachPressAndReleaseOnce) {
    FakePortal portal(BusEnvironment::bus().address(), {});
    ASSERT_TRUE(portal.ready());
    ASSERT_TRUE(PortalShortcut::available());

    PortalShortcut shortcut;
    std::vector<bool> seen;
    std::string failure;
    ASSERT_TRUE(shortcut.start({"dictation", "Hold to dictate", "CTRL+ALT+space"},
                               [&](bool pressed) { seen.push_back(pressed); },
                               [&](const std::string& why) { failure = why; }));
    ASSERT_TRUE(waitUntil([&] { return shortcut.isBound(); })) << failure;
    EXPECT_EQ(portal.boundId(), "dictation");
    EXPECT_EQ(portal.preferredTrigger(), "CTRL+ALT+space");

    portal.activate(true);
    portal.activate(true);  // a desktop that repeats while held
    portal.activate(true, "someone-else");
    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
    portal.activate(false, "someone-else");
    portal.activate(false);
    // The portal's signals come in the order it sent them: by the last
    // one, every earlier one was taken.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));

    // Stopped: the session is closed and presses no longer arrive.
    shortcut.stop();
    EXPECT_FALSE(shortcut.isBound());
    portal.activate(true);
    ASSERT_TRUE(testbus::delivered(portal.connection(), QDBusConnection::sessionBus().baseService()));
    EXPECT_EQ(seen.size(), 2u);
    // The session's close, asked without waiting, reaches the portal.
    EXPECT_TRUE(waitUntil([&] {
        const auto methods = portal.methods();
        return std::find(methods.begin(), methods.end(), "Close") != methods.end();
    }));
}

// The desktop sends the first press before its answer to the binding (the
// user pressed the key as the desktop took it): the press is not lost.
TEST(PortalShortcut, APressThatComesBeforeTheBindingsAnswerCounts) {
    FakePortal portal(BusEnvironment::bus().address(), {.pressWhileBinding = true});
    ASSERT_TRUE(portal.ready());
    PortalShortcut shortcut;
    std::vector<bool> seen;
    ASSERT_TRUE(shortcut.start({"dictation", "Hold to dictate", "F5"}, [&](bool pressed) { seen.push_back(pressed); }));
    ASSERT_TRUE(waitUntil([&] { return shortcut.isBound(); }));
    // The press came before the answer that made it bound.
    EXPECT_EQ(seen, std::vector<bool>{true});
    portal.activate(false);
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(PortalShortcut, AShortcutTheUserRefusesIsReportedAndNeverFires) {
    for (unsigned answer : {1u, 2u}) {
        FakePortal portal(BusEnvironment::bus().address(), {.bindAnswer = answer});
        ASSERT_TRUE(portal.ready());
        PortalShortcut shortcut;
        bool pressed = false;
        std::string failure;
        ASSERT_TRUE(shortcut.start({"dictation", "Hold to dictate", "F5"}, [&](bool) { pressed = true; },
                                   [&](const std::string& why) { failure = why; }));
        ASSERT_TRUE(waitUntil([&] { return !failure.empty(); })) << answer;
        EXPECT_FALSE(shortcut.isBound());
        portal.activate(true);
        ASSERT_TRUE(testbus::delivered(portal.connection(), QDBusConnection::sessionBus().baseService()));
        EXPECT_FALSE(pressed) << answer;
    }
}

TEST(PortalKeyboard, SendsThePasteKeyAsKeySymbolsOnceTheKeyboardIsGranted) {
    FakePortal portal(BusEnvironment::bus().address(), {});
    ASSERT_TRUE(portal.ready());
    PortalKeyboard keyboard;
    EXPECT_FALSE(keyboard.postPaste());  // nothing before the desktop grants it

    std::optional<bool> outcome;
    ASSERT_TRUE(keyboard.start([&](bool ok, const std::string&) { outcome = ok; }));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(keyboard.isStarted());
    EXPECT_EQ(portal.devicesAsked(), 1u);  // the keyboard alone

    ASSERT_TRUE(keyboard.postPaste());
    ASSERT_TRUE(waitUntil([&] { return portal.keys().size() >= 4; }));
    using Key = FakePortal::Key;
    EXPECT_EQ(portal.keys(), (std::vector<Key>{{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}}));
}

TEST(PortalKeyboard, ARefusedSessionSendsNothing) {
    FakePortal portal(BusEnvironment::bus().address(), {.startAnswer = 1});
    ASSERT_TRUE(portal.ready());
    PortalKeyboard keyboard;
    std::optional<bool> outcome;
    std::string why;
    ASSERT_TRUE(keyboard.start([&](bool ok, const std::string& reason) {
        outcome = ok;
        why = reason;
    }));
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(keyboard.isStarted());
    EXPECT_FALSE(keyboard.postPaste());
    EXPECT_TRUE(portal.keys().empty());
}

TEST(Portals, ADesktopWithoutThemOffersNeither) {
    // No portal service on the bus at all.
    EXPECT_FALSE(PortalShortcut::available());
    EXPECT_FALSE(PortalKeyboard::available());
    PortalShortcut shortcut;
    EXPECT_FALSE(shortcut.start({"dictation", "", "F5"}, [](bool) {}));
    PortalKeyboard keyboard;
    EXPECT_FALSE(keyboard.start());

    // A portal without the global shortcuts (but with the remote desktop).
    FakePortal portal(BusEnvironment::bus().address(), {.shortcuts = false});
    ASSERT_TRUE(portal.ready());
    EXPECT_FALSE(PortalShortcut::available());
    EXPECT_TRUE(PortalKeyboard::available());
}

TEST(InputLayer, WaylandPrefersThePortalsAndOtherwiseXComesFirst) {
    struct Case {
        bool wayland, x11, portals;
        InputLayer layer;
    };
    const Case cases[] = {
        {false, true, false, InputLayer::x11},     {false, true, true, InputLayer::x11},
        {true, true, true, InputLayer::portals},   {true, true, false, InputLayer::x11},
        {true, false, true, InputLayer::portals},  {false, false, true, InputLayer::portals},
        {true, false, false, InputLayer::none},    {false, false, false, InputLayer::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseInputLayer({c.wayland, c.x11, c.portals}), c.layer) << c.wayland << c.x11 << c.portals;
}

}  // namespace
