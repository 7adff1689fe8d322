// Less motion through a settings portal of our own on the private session
// bus: the desktop is asked without waiting, its answer and its changes
// reach the windows, and the decorative meter and the update banner hold
// still while it asks for less motion.
#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QPointer>
#include <QWidget>

#include "DesktopState.h"
#include "PrivateBus.h"
#include "SettingsPortal.h"
#include "scribwell/windows/Controls/LevelMeter.h"
#include "scribwell/windows/Controls/UpdateBanner.h"
#include "scribwell/windows/Controls/WindowMotion.h"

using scribwell::WindowMotion;

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString reducedMotion = QStringLiteral("reduced-motion");

// Asks for less motion (or not) and waits until the windows know it.
void desktopAsks(testportal::SettingsPortal& portal, bool less) {
    portal.announce(appearance, reducedMotion, QVariant::fromValue(less ? 1u : 0u));
    ASSERT_TRUE(testbus::waitUntil([&] { return WindowMotion::shared().reduced() == less; }));
}

TEST(WindowMotion, TheDesktopIsAskedWithoutWaitingAndFollowed) {
    auto& motion = WindowMotion::shared();
    motion.followDesktop();  // nothing answers: the windows move
    EXPECT_FALSE(motion.reduced());

    const desktopstate::MotionRestored motionAfterwards;
    testportal::SettingsPortal portal;
    portal.set(appearance, reducedMotion, QVariant::fromValue(1u));
    int changes = 0;
    QObject::connect(&motion, &WindowMotion::changed, &motion, [&] { ++changes; });
    motion.followDesktop();
    // The question is on its way; the answer comes from the event loop.
    EXPECT_FALSE(motion.reduced());
    EXPECT_TRUE(testbus::waitUntil([&] { return motion.reduced(); }));
    EXPECT_EQ(changes, 1);
    desktopAsks(portal, false);
    EXPECT_EQ(changes, 2);
    QObject::disconnect(&motion, &WindowMotion::changed, &motion, nullptr);
}

TEST(WindowMotion, TheMeterStandsStillAndTheBannerAppearsAtOnce) {
    const desktopstate::Compositing compositing(true);
    const desktopstate::MotionRestored motionAfterwards;
    testportal::SettingsPortal portal;
    WindowMotion::shared().followDesktop();
    desktopAsks(portal, true);

    scribwell::LevelMeter meter;
    meter.setActive(true);
    meter.step();
    const auto standing = meter.heights();
    EXPECT_EQ(standing, scribwell::LevelMeter::pose(meter.phase(), true));
    for (int i = 0; i < 5; ++i) meter.step();
    EXPECT_EQ(meter.heights(), standing);

    // A meter on screen that holds still runs no timer; it shows a change
    // of its flags when drawn.
    QWidget window;
    auto* onScreen = new scribwell::LevelMeter(&window);
    onScreen->start();
    window.show();
    EXPECT_TRUE(onScreen->isRunning());
    EXPECT_FALSE(onScreen->isTicking());
    onScreen->setActive(true);
    window.grab();
    EXPECT_EQ(onScreen->heights(), scribwell::LevelMeter::pose(onScreen->phase(), true));
    onScreen->setActive(false);
    window.grab();
    EXPECT_EQ(onScreen->heights(), scribwell::LevelMeter::pose(onScreen->phase(), false));

    scribwell::UpdateBanner banner;
    banner.present(QStringLiteral("Title"), QStringLiteral("Detail"), std::nullopt, std::nullopt);
    ASSERT_TRUE(banner.panel());
    EXPECT_EQ(banner.panel()->windowOpacity(), 1.0);
    QPointer<QWidget> shown = banner.panel();
    banner.close(0.6);
    EXPECT_TRUE(!shown || shown->isHidden());

    // With motion, the meter swings (on its timer) while sound comes in and
    // the banner fades in.
    desktopAsks(portal, false);
    EXPECT_FALSE(onScreen->isTicking());  // no sound: at rest
    onScreen->setActive(true);
    EXPECT_TRUE(onScreen->isTicking());
    meter.step();
    const auto moved = meter.heights();
    meter.step();
    EXPECT_NE(meter.heights(), moved);
    banner.present(QStringLiteral("Title"), QStringLiteral("Detail"), std::nullopt, std::nullopt);
    EXPECT_LT(banner.panel()->windowOpacity(), 1.0);
    banner.close(0);
}

}  // namespace
