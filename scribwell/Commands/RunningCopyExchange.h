#pragma once
// One request to the copy of Vesk that is already running, answered by an
// acknowledgement that repeats the request's identifier. Both halves run on
// the main thread; the asking half keeps the event loop turning in slices of
// at most 0.05 s while it waits.
#include <QString>
#include <functional>
#include <memory>

#include "platform/ipc/DistributedNotifications.h"

namespace scribwell {

class RunningCopyExchange {
public:
    // The session-bus name the running copy holds while it runs.
    static constexpr const char* runningCopyName = "veskapp.scribwell.Running";

    // A new identifier: an upper-case UUID, 36 characters.
    static QString newIdentifier();

    // Posts `object` under `request` and waits up to `timeoutSeconds` for an
    // acknowledgement under `acknowledged` whose object is `identifier`.
    // False at once when no copy of this user holds the bus name.
    // Makes a QCoreApplication when the process has none.
    static bool ask(const QString& request, const QString& acknowledged, const QString& identifier,
                    const QString& object, double timeoutSeconds);
};

}  // namespace scribwell
