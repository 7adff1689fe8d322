#include "platform/desktop/DesktopColourScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace platform {
namespace {
const char* const service = "org.freedesktop.portal.Desktop";
const char* const path = "/org/freedesktop/portal/desktop";
const char* const interface = "org.freedesktop.portal.Settings";
const char* const appearanceNamespace = "org.freedesktop.appearance";
const char* const schemeKey = "color-scheme";

// The portal wraps values in one or two variants depending on the method.
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<ColourScheme> schemeOf(const QVariant& wrapped) {
    QVariant value = unwrap(wrapped);
    bool ok = false;
    uint number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return DesktopColourScheme::fromPortalValue(number);
}
}  // namespace

std::optional<ColourScheme> DesktopColourScheme::fromPortalValue(unsigned value) {
    switch (value) {
    case 0: return ColourScheme::noPreference;
    case 1: return ColourScheme::dark;
    case 2: return ColourScheme::light;
    default: return std::nullopt;
    }
}

std::optional<ColourScheme> DesktopColourScheme::read(int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    // "ReadOne" (version 2 of the interface) answers the bare value; older
    // portals only have "Read", which wraps it once more.
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call << QString::fromLatin1(appearanceNamespace) << QString::fromLatin1(schemeKey);
        QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return schemeOf(reply.arguments().front());
        // A portal without "ReadOne" answers UnknownMethod; anything else
        // (no portal, no answer) ends the attempt.
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) return std::nullopt;
    }
    return std::nullopt;
}

DesktopColourScheme::DesktopColourScheme(QObject* parent) : QObject(parent) {
    QDBusConnection::sessionBus().connect(QString::fromLatin1(service), path, interface, QStringLiteral("SettingChanged"), this,
                                          SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopColourScheme::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != QLatin1String(appearanceNamespace) || key != QLatin1String(schemeKey)) return;
    if (auto scheme = schemeOf(value.variant())) Q_EMIT changed(*scheme);
}

}  // namespace platform
