#pragma once
// The desktop's light or dark preference, as the settings portal
// ("org.freedesktop.portal.Settings", namespace "org.freedesktop.appearance",
// key "color-scheme") tells it over the session bus.
#include <QObject>
#include <optional>

class QDBusVariant;

namespace platform {

enum class ColourScheme { noPreference, dark, light };

class DesktopColourScheme : public QObject {
    Q_OBJECT
public:
    // The portal's number: 0 no preference, 1 dark, 2 light.
    static std::optional<ColourScheme> fromPortalValue(unsigned value);

    // Listens for the portal's change signal while it lives.
    explicit DesktopColourScheme(QObject* parent = nullptr);

    // Asks the portal for the scheme without waiting: a known answer arrives
    // as `changed`; no portal in time (`timeoutMs`), or an unknown value,
    // brings nothing.
    void ask(int timeoutMs = 500);

Q_SIGNALS:
    void changed(platform::ColourScheme scheme);

private Q_SLOTS:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

}  // namespace platform
