/*
 * Turns the settings portal's colour-scheme value into a signal. The answer to ask() and the
 * portal's later change notices both pass through schemeOf, and a value it can't place emits
 * nothing.
 */
#include "platform/desktop/DesktopColourScheme.h"

#include <QDBusVariant>

#include "platform/desktop/PortalSettings.h"

namespace platform {
namespace {
namespace settings = portal_settings;
const char* const appearanceNamespace = "org.freedesktop.appearance";
const char* const schemeKey = "color-scheme";

std::optional<ColourScheme> schemeOf(const QVariant& wrapped) {
    QVariant value = settings::unwrap(wrapped);
    bool ok = false;
    uint number = value.toUInt(&ok);
    // Text such as "dark" doesn't convert, and without this check it would read as 0, no
    // preference.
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

void DesktopColourScheme::ask(int timeoutMs) {
    settings::read(appearanceNamespace, schemeKey, timeoutMs, this, [this](std::optional<QVariant> value, bool) {
        if (!value) return;
        if (auto scheme = schemeOf(*value)) Q_EMIT changed(*scheme);
    });
}

DesktopColourScheme::DesktopColourScheme(QObject* parent) : QObject(parent) {
    // The slot is matched by its text at run time, so a changed signature of settingChanged must
    // be changed here too.
    settings::followChanges(this, SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopColourScheme::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    // The key alone could belong to another namespace, so both are compared.
    if (ns != QLatin1String(appearanceNamespace) || key != QLatin1String(schemeKey)) return;
    if (auto scheme = schemeOf(value.variant())) Q_EMIT changed(*scheme);
}

}  // namespace platform
