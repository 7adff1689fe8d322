#include "scribwell/app/App/SingleInstance.h"

namespace scribwell {
using platform::DistributedNotifications;

bool SingleInstance::runningCopyExists() { return DistributedNotifications::nameIsHeld(QString::fromLatin1(busName)); }

bool SingleInstance::handOverToRunningCopy(double timeoutSeconds) {
    // The bus knows at once whether a copy runs. Two copies starting at the
    // same moment can't both take the name: the one that loses asks the other.
    if (!runningCopyExists() && (DistributedNotifications::claimName(QString::fromLatin1(busName)) || !runningCopyExists()))
        return false;
    const auto token = RunningCopyExchange::newIdentifier();
    return RunningCopyExchange::postAndWait(QString::fromLatin1(activateRequest), QString::fromLatin1(activateAck), token,
                                            token, timeoutSeconds)
        .arrived;
}

std::unique_ptr<DistributedNotifications::Observation> SingleInstance::observe(std::function<void()> callback) {
    return DistributedNotifications::observe(activateRequest, [callback = std::move(callback)](const QString& object) {
        DistributedNotifications::post(activateAck, object);
        if (callback) callback();
    });
}

}  // namespace scribwell
