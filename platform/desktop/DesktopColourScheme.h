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
    // Asks the portal once; none when no portal answers in time or the
    // answer is not a known value.
    static std::optional<ColourScheme> read(int timeoutMs = 500);

    // The portal's number: 0 no preference, 1 dark, 2 light.
    static std::optional<ColourScheme> fromPortalValue(unsigned value);

    // Listens for the portal's change signal while it lives.
    explicit DesktopColourScheme(QObject* parent = nullptr);

Q_SIGNALS:
    void changed(platform::ColourScheme scheme);

private Q_SLOTS:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

}  // namespace platform
