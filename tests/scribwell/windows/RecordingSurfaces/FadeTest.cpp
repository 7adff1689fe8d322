// Floating windows fade in, grow and fade out, and do each at once while the
// desktop asks for less motion (told by a settings portal of our own on the
// private session bus), as they do without a compositing window manager.
#include <gtest/gtest.h>

#include <QWidget>

#include "DesktopState.h"
#include "PrivateBus.h"
#include "SettingsPortal.h"
#include "scribwell/windows/Controls/WindowMotion.h"
#include "scribwell/windows/RecordingSurfaces/Fade.h"

using scribwell::Fade;
using scribwell::WindowMotion;

namespace {

TEST(Fade, HappensAtOnceWhileTheDesktopAsksForLessMotion) {
    const desktopstate::Compositing compositing(true);
    const desktopstate::MotionRestored motionAfterwards;
    testportal::SettingsPortal portal;
    struct Case {
        bool lessMotion;
        bool atOnce;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.lessMotion ? "less motion" : "motion");
        portal.set(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"),
                   QVariant::fromValue(c.lessMotion ? 1u : 0u));
        WindowMotion::shared().followDesktop();
        ASSERT_TRUE(testbus::waitUntil([&] { return WindowMotion::shared().reduced() == c.lessMotion; }));

        QWidget window;
        Fade::in(&window, 300);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.windowOpacity() == 1.0, c.atOnce);
        EXPECT_TRUE(testbus::waitUntil([&] { return window.windowOpacity() == 1.0; }));

        const QRect to(40, 50, 320, 120);
        Fade::grow(&window, to, 300);
        EXPECT_EQ(window.geometry() == to && window.windowOpacity() == 1.0, c.atOnce);
        EXPECT_TRUE(testbus::waitUntil([&] { return window.geometry() == to; }));

        bool done = false;
        Fade::out(&window, 300, [&] { done = true; });
        EXPECT_EQ(done && window.isHidden(), c.atOnce);
        EXPECT_TRUE(testbus::waitUntil([&] { return done && window.isHidden(); }));
    }
}

}  // namespace
