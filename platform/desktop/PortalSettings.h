#pragma once
// Reading the desktop's settings through the settings portal
// ("org.freedesktop.portal.Settings" on the session bus), and the names its
// change signal is heard under.
#include <QString>
#include <QVariant>
#include <optional>

namespace platform::portal_settings {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* interface = "org.freedesktop.portal.Settings";
inline constexpr const char* changedSignal = "SettingChanged";

// One setting's value; none when no portal answers in time or it does not
// have the setting. `answered`, when given, tells the two apart: it is set
// when a portal answered at all.
std::optional<QVariant> read(const char* ns, const char* key, int timeoutMs, bool* answered = nullptr);

// The value inside the variants the portal wraps it in (one or two,
// depending on the method and the signal).
QVariant unwrap(QVariant value);

}  // namespace platform::portal_settings
