// The password-field check against a stand-in accessibility bus: the role of
// the object that has the focus decides, and without a bus the answer is
// "no", quickly.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "FakeAccessibility.h"
#include "FakeBusService.h"
#include "PrivateBus.h"
#include "platform/input/FocusedField.h"

using namespace platform;
using testbus::BusEnvironment;
using testbus::waitUntil;

namespace {

constexpr unsigned passwordText = 40, text = 61, entry = 79;

TEST(FocusedField, FollowsTheFocusAndAnswersByTheFocusedObjectsRole) {
    testinput::FakeAccessibility desktop(BusEnvironment::bus().address());
    ASSERT_TRUE(desktop.ready());
    const QString base = QStringLiteral("/org/a11y/atspi/accessible/");
    desktop.setRole(base + "secret", passwordText);
    desktop.setRole(base + "name", entry);
    desktop.setRole(base + "notes", text);

    FocusedField field;
    EXPECT_FALSE(field.isPassword());  // not started
    ASSERT_TRUE(field.start());
    ASSERT_TRUE(waitUntil([&] { return !desktop.registeredEvents().empty(); }));
    EXPECT_EQ(desktop.registeredEvents().front(), "object:state-changed:focused");
    EXPECT_FALSE(field.isPassword());  // no focus reported yet

    desktop.focus(base + "secret");
    EXPECT_TRUE(waitUntil([&] { return field.isPassword(); }));
    desktop.focus(base + "name");
    EXPECT_TRUE(waitUntil([&] { return !field.isPassword(); }));
    desktop.focus(base + "secret");
    ASSERT_TRUE(waitUntil([&] { return field.isPassword(); }));
    // The password field loses the focus without another object taking it.
    desktop.focus(base + "secret", false);
    EXPECT_TRUE(waitUntil([&] { return !field.isPassword(); }));
    desktop.focus(base + "notes");
    desktop.focus(base + "secret");
    ASSERT_TRUE(waitUntil([&] { return field.isPassword(); }));
    // An object that no longer answers for its role is not taken for a password field.
    desktop.focus(base + "gone");
    EXPECT_TRUE(waitUntil([&] { return !field.isPassword(); }));

    field.stop();
    EXPECT_FALSE(field.isStarted());
    EXPECT_FALSE(field.isPassword());
}

TEST(FocusedField, WithoutAnAccessibilityBusTheAnswerIsNoAndQuick) {
    // Nobody offers the accessibility bus on this session bus.
    {
        FocusedField field;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(field.start());
        EXPECT_FALSE(field.isPassword());
        EXPECT_LT(clock.elapsed(), 5000);
    }
    // A launcher that names a bus nobody listens on.
    {
        testinput::FakeBusService launcher(
            BusEnvironment::bus().address(), QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            [](const QDBusMessage& call) -> QList<QDBusMessage> {
                return {call.createReply(QStringLiteral("unix:path=/nonexistent/veskapp-no-bus"))};
            });
        ASSERT_TRUE(launcher.ready());
        FocusedField field;
        EXPECT_FALSE(field.start());
        EXPECT_FALSE(field.isPassword());
    }
    // A launcher that never answers: the short limit, not the bus's own 25 seconds.
    {
        std::atomic<bool> release{false};
        testinput::FakeBusService launcher(
            BusEnvironment::bus().address(), QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            [&release](const QDBusMessage& call) -> QList<QDBusMessage> {
                for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return {call.createReply(QString())};
            });
        ASSERT_TRUE(launcher.ready());
        FocusedField field(std::chrono::milliseconds(300));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(field.start());
        EXPECT_LT(clock.elapsed(), 10000);
        release = true;
    }
}

}  // namespace
