#include "scribwell/commandline/RunningCopy/RunningCopyExchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <memory>

#include "platform/ipc/DistributedNotifications.h"

namespace scribwell {
using platform::DistributedNotifications;

QString RunningCopyExchange::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QString> RunningCopyExchange::answerTo(const QString& identifier, const QString& object) {
    if (object == identifier) return QString();
    if (object.size() > identifier.size() + 1 && object.startsWith(identifier) && object[identifier.size()] == QLatin1Char(' '))
        return object.mid(identifier.size() + 1);
    return std::nullopt;
}

RunningCopyExchange::Answer RunningCopyExchange::ask(const QString& request, const QString& acknowledged,
                                                     const QString& identifier, const QString& object,
                                                     double timeoutSeconds) {
    // A command-line call has no application object; the bus answers arrive
    // through an event loop.
    std::unique_ptr<QCoreApplication> application;
    static int argc = 1;
    static char name[] = "scribwell";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    // No copy holds the bus name: none runs, and no answer is waited for.
    if (!DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName))) return {};
    return postAndWait(request, acknowledged, identifier, object, timeoutSeconds);
}

RunningCopyExchange::Answer RunningCopyExchange::postAndWait(const QString& request, const QString& acknowledged,
                                                             const QString& identifier, const QString& object,
                                                             double timeoutSeconds) {
    Answer answer;
    QEventLoop* waiting = nullptr;
    // Registered before anything is posted, so that a quick answer is not missed.
    auto observer = DistributedNotifications::observe(acknowledged, [&](const QString& reply) {
        if (answer.arrived) return;
        auto detail = answerTo(identifier, reply);
        if (!detail) return;
        answer = {true, *detail};
        // The slice ends with the answer, not at its 0.05 s mark.
        if (waiting) waiting->quit();
    });
    DistributedNotifications::post(request, object);
    QElapsedTimer clock;
    clock.start();
    const auto limit = static_cast<qint64>(timeoutSeconds * 1000);
    while (!answer.arrived) {
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
        waiting = nullptr;
    }
    observer.reset();
    return answer;
}

}  // namespace scribwell
