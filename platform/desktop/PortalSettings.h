#pragma once
// Reading the desktop's settings through the settings portal
// ("org.freedesktop.portal.Settings" on the session bus), and the names its
// change signal is heard under.
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QObject;

namespace platform::portal_settings {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* path = "/org/freedesktop/portal/desktop";
inline constexpr const char* interface = "org.freedesktop.portal.Settings";
inline constexpr const char* changedSignal = "SettingChanged";

// What a read comes back with: the setting's value (none when no portal
// answers in time or it does not have the setting), and whether a portal
// answered at all, which tells those two apart.
using Answer = std::function<void(std::optional<QVariant> value, bool answered)>;

// Asks for one setting without waiting for it: `answer` runs later on
// `context`'s thread, from its event loop, once the portal has answered or
// `timeoutMs` has passed; never when `context` is gone by then.
void read(const char* ns, const char* key, int timeoutMs, QObject* context, Answer answer);

// Has `slot` (with the signature "(QString, QString, QDBusVariant)":
// namespace, key, value) called on every change the portal announces, for
// as long as `receiver` lives. False when the session bus refuses it.
bool followChanges(QObject* receiver, const char* slot);

// The value inside the variants the portal wraps it in (one or two,
// depending on the method and the signal).
QVariant unwrap(QVariant value);

}  // namespace platform::portal_settings
