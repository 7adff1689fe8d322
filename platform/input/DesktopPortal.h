#pragma once
// Requests to the desktop portal (the "org.freedesktop.portal.Desktop"
// service on the session bus). A portal method answers at once with a
// request object; its outcome comes later as that object's Response signal,
// perhaps after the desktop has asked the user. The request's path is known
// before the call (the handle token), so the answer is never missed.
//
// Used by the portal layers of this folder only; everything runs on the
// thread of the Qt event loop that delivers the signals (the main thread).
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <functional>

namespace platform::portal {

inline constexpr const char* service = "org.freedesktop.portal.Desktop";
inline constexpr const char* objectPath = "/org/freedesktop/portal/desktop";

// Whether the portal is on the bus and offers `interface` (its "version"
// property answers within `limit`). False at once without a session bus or
// without the service.
bool offers(const QString& interface, std::chrono::milliseconds limit = std::chrono::seconds(3));

// A fresh token for a request or a session ("veskapp" and a number).
QString newToken();

// The response code and results of one request: 0 granted, 1 cancelled by
// the user, 2 anything else (a failed call too, with "error" in the results).
using Answer = std::function<void(unsigned code, const QVariantMap& results)>;

// Calls `method` of `interface` with `arguments`, whose last one is the
// options map (a handle token is added to it). `answer` runs once, on this
// thread, unless `owner` is destroyed first.
void request(QObject* owner, const QString& interface, const QString& method, QVariantList arguments, Answer answer);

// Closes a portal session (org.freedesktop.portal.Session.Close), not waiting.
void closeSession(const QString& sessionHandle);

// The session handle of a CreateSession answer: given as text or as an object path.
QString sessionHandle(const QVariantMap& results);

}  // namespace platform::portal
