// The desktop's colour scheme through a portal of our own on the private
// session bus, served from a thread of its own so blocking reads get answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

#include "PrivateBus.h"
#include "platform/desktop/DesktopColourScheme.h"
#include "scribwell/Controls/BrandAppearance.h"

using platform::ColourScheme;
using platform::DesktopColourScheme;

namespace {
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Atomic because announce sets it on the test's thread while ReadOne loads it on the portal's.
    std::atomic<uint> scheme{1};

public Q_SLOTS:
    // The value travels inside a D-Bus variant. A key other than the colour scheme gets an empty
    // string in a variant, not an error reply.
    QDBusVariant ReadOne(const QString& ns, const QString& key) {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(scheme.load()));
        return QDBusVariant(QVariant(QString()));
    }
};

// Puts the portal on the bus for as long as the object lives, over a named connection of its own,
// apart from the default session connection.
class PortalOnBus {
public:
    PortalOnBus() : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"))) {
        thread_.start();
        // Calls are handled in the thread the object belongs to. Left on the test's thread, the
        // portal could not answer while that thread blocks in a read.
        portal_.moveToThread(&thread_);
        connection_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                   QDBusConnection::ExportAllSlots);
        // The name is claimed last, so a client that finds the service also finds its object.
        EXPECT_TRUE(connection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // Takes the name and the object off the bus before the event loop ends, so no new call is
    // queued for a stopped thread. The wait is needed because a QThread must not be destroyed
    // while it runs, and it also lets portal_ be destroyed with nothing running in it.
    ~PortalOnBus() {
        connection_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
    // Stores the scheme before sending the signal, so a client that answers the signal with a
    // fresh read gets the new value.
    void announce(uint scheme) {
        portal_.scheme = scheme;
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        // The extra QDBusVariant makes the third argument a variant on the wire; a bare uint would
        // change the signal's signature.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        connection_.send(signal);
    }

private:
    QDBusConnection connection_;
    QThread thread_;
    FakePortal portal_;
};
}  // namespace

TEST(DesktopColourScheme, ReadsThePortalAndFollowsItsChanges) {
    EXPECT_EQ(DesktopColourScheme::read(), std::nullopt);  // no portal on the bus yet
    EXPECT_EQ(DesktopColourScheme::fromPortalValue(7), std::nullopt);
    {
        PortalOnBus portal;
        EXPECT_EQ(DesktopColourScheme::read(), ColourScheme::dark);

        auto& appearance = scribwell::BrandAppearance::shared();
        appearance.apply("system");
        appearance.followDesktop();
        EXPECT_EQ(appearance.current(), scribwell::Look::dark);
        portal.announce(2);
        // The signal arrives through the event loop some time after the send, so the test waits
        // for the change instead of checking at once.
        EXPECT_TRUE(testbus::waitUntil([&] { return appearance.current() == scribwell::Look::light; }));
        portal.announce(1);
        EXPECT_TRUE(testbus::waitUntil([&] { return appearance.current() == scribwell::Look::dark; }));
        appearance.apply("light");  // the setting wins over the desktop
        EXPECT_EQ(appearance.current(), scribwell::Look::light);
    }
    // The appearance is shared by the whole process, so the scheme and the setting are put back
    // for the tests that follow.
    scribwell::BrandAppearance::shared().setDesktopScheme(std::nullopt);
    scribwell::BrandAppearance::shared().apply("system");
}

#include "ColourSchemeTest.moc"
