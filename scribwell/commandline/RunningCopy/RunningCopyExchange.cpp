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
                                                     double timeoutSeconds, const std::optional<Standing>& standing,
                                                     const std::optional<Promise>& promise) {
    // A command-line call has no application object; the bus answers arrive
    // through an event loop.
    std::unique_ptr<QCoreApplication> application;
    static int argc = 1;
    static char name[] = "scribwell";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) application = std::make_unique<QCoreApplication>(argc, argv);

    // No copy holds the bus name: none runs, and no answer is waited for.
    if (!DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName))) return {};
    // A new bus connection holds back what it receives until this thread's
    // event loop has first turned, and then lets a message that arrives
    // meanwhile overtake the held ones: a copy's answers could reach us out
    // of the order it sent them in. The loop turns once before anything is
    // asked.
    QCoreApplication::processEvents();
    return postAndWait(request, acknowledged, identifier, object, timeoutSeconds, standing, promise);
}

RunningCopyExchange::Answer RunningCopyExchange::postAndWait(const QString& request, const QString& acknowledged,
                                                             const QString& identifier, const QString& object,
                                                             double timeoutSeconds, const std::optional<Standing>& standing,
                                                             const std::optional<Promise>& promise) {
    Answer answer;
    bool promised = false;  // the answer so far says another follows
    QEventLoop* waiting = nullptr;
    auto take = [&](Answer given) {
        if (answer.arrived && !promised) return;
        if (promised) {
            // Only the answer that says what was done ends the wait.
            if (given.detail.isEmpty() || given.detail == promise->detail) return;
            promised = false;
        } else if (promise && given.detail == promise->detail) {
            promised = true;
        }
        answer = std::move(given);
        // The slice ends with the answer, not at its 0.05 s mark.
        if (waiting) waiting->quit();
    };
    // Registered before anything is posted, so that a quick answer is not missed.
    auto observer = DistributedNotifications::observe(acknowledged, [&](const QString& reply) {
        if (auto detail = answerTo(identifier, reply)) take({true, *detail});
    });
    // Asked of the bus itself: a copy in that state may be unable to answer,
    // and may end moments later, when nothing it posted could be traced to
    // it any more. A copy that has ended answers nothing: no use waiting.
    bool ended = false;
    auto settled = [&] {
        if (promised) {
            ended = !DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName));
            return ended;
        }
        if (!standing || answer.arrived) return answer.arrived;
        if (DistributedNotifications::nameIsHeld(standing->busName))
            take({true, standing->detail});
        else
            ended = !DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName));
        return answer.arrived || ended;
    };
    if (settled()) return answer;
    DistributedNotifications::post(request, object);
    QElapsedTimer clock;
    clock.start();
    auto limit = static_cast<qint64>(timeoutSeconds * 1000);
    bool extended = false;
    for (;;) {
        if (promised && !extended) {
            // From the promise on, the copy has its own time to do the work.
            extended = true;
            limit = clock.elapsed() + static_cast<qint64>(promise->seconds * 1000);
        }
        if (settled()) break;
        const qint64 left = limit - clock.elapsed();
        if (left <= 0) break;
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        loop.exec();
        waiting = nullptr;
    }
    observer.reset();
    // A copy that holds the name and has not answered runs all the same: its
    // window thread is held, and it reads the request once it is free. By
    // then this process is gone, and a request whose sender has left the bus
    // is not taken (it can't be told to be one of this user's).
    if (!answer.arrived && !ended)
        answer.busy = DistributedNotifications::nameIsHeld(QString::fromLatin1(runningCopyName));
    return answer;
}

}  // namespace scribwell
