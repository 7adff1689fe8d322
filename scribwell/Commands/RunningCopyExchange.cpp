#include "scribwell/Commands/RunningCopyExchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>
#include <algorithm>

namespace scribwell {
using platform::DistributedNotifications;

QString RunningCopyExchange::newIdentifier() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

bool RunningCopyExchange::ask(const QString& request, const QString& acknowledged, const QString& identifier,
                              const QString& object, double timeoutSeconds) {
    // A command-line call has no application object; the bus answers arrive
    // through an event loop.
    std::unique_ptr<QCoreApplication> application;
    static int argc = 1;
    static char name[] = "scribwell";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    // No copy holds the bus name: none runs, and no answer is waited for.
    if (!DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName))) return false;

    bool arrived = false;
    // Registered before anything is posted, so that a quick answer is not missed.
    auto observer = DistributedNotifications::observe(acknowledged, [&](const QString& answer) {
        if (answer == identifier) arrived = true;
    });
    DistributedNotifications::post(request, object);
    QElapsedTimer clock;
    clock.start();
    const auto limit = static_cast<qint64>(timeoutSeconds * 1000);
    while (!arrived) {
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    observer.reset();
    return arrived;
}

}  // namespace scribwell
