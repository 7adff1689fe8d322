/*
 * Uses a name on the message bus as the sign that a copy is running, and a pair of broadcasts to
 * reach it. The new copy sends a request with a random token and waits for the same token to come
 * back; the running copy's observer echoes it.
 */
#include "scribwell/App/SingleInstance.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

namespace scribwell {
using platform::DistributedNotifications;

bool SingleInstance::runningCopyExists() { return DistributedNotifications::nameIsHeld(QString::fromLatin1(busName)); }

// False means that the caller goes on as the running copy: it took the name, nobody holds it even
// though the claim failed, or the holder didn't answer in time.
bool SingleInstance::handOverToRunningCopy(double timeoutSeconds) {
    // The bus knows at once whether a copy runs. Two copies starting at the
    // same moment can't both take the name: the one that loses asks the other.
    if (!runningCopyExists() && (DistributedNotifications::claimName(QString::fromLatin1(busName)) || !runningCopyExists()))
        return false;
    const auto token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    bool answered = false;
    // Listening starts before the request goes out, so a quick answer isn't missed. The token
    // tells this answer from one meant for another new copy.
    auto listener = DistributedNotifications::observe(activateAck, [&](const QString& object) {
        if (object == token) answered = true;
    });
    DistributedNotifications::post(activateRequest, token);
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = static_cast<qint64>(timeoutSeconds * 1000);
    while (!answered) {
        qint64 left = limit - clock.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        // With 0.12 s the slices are about 50, 50 and 20 ms. An answer doesn't end a slice early;
        // it is noticed when the slice is over.
        QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    listener.reset();
    return answered;
}

std::unique_ptr<DistributedNotifications::Observation> SingleInstance::observe(std::function<void()> callback) {
    return DistributedNotifications::observe(activateRequest, [callback = std::move(callback)](const QString& object) {
        // Acknowledged first, so that a slow callback doesn't use up the other copy's timeout.
        DistributedNotifications::post(activateAck, object);
        if (callback) callback();
    });
}

}  // namespace scribwell
