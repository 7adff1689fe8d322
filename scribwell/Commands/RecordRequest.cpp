/*
 * Carries record and setup requests between a newly started copy and the running one. The asking
 * half sends a fresh identifier through RunningCopyExchange and waits for the same identifier to
 * come back; the observing half posts it back and then calls its handler. A true result therefore
 * means that the request was received, not that the handler finished or succeeded.
 */
#include "scribwell/Commands/RecordRequest.h"

#include <QStringList>

#include "scribwell/Commands/RunningCopyExchange.h"

namespace scribwell {
using platform::DistributedNotifications;

std::string RecordRequest::rawValue(Action action) {
    switch (action) {
        case Action::start: return "start";
        case Action::stop: return "stop";
        case Action::toggle: return "toggle";
    }
    return {};
}

std::optional<RecordRequest::Action> RecordRequest::action(const std::string& raw) {
    // Compares against rawValue(), so the spellings live in one place. A new action has to be
    // added to this list as well as to the switch.
    for (auto a : {Action::start, Action::stop, Action::toggle})
        if (raw == rawValue(a)) return a;
    return std::nullopt;
}

std::optional<std::pair<QString, RecordRequest::Action>> RecordRequest::decode(const std::optional<QString>& object) {
    if (!object) return std::nullopt;
    // Split at the first space only, dropping empty pieces: "id  start" has
    // an empty-looking second piece " start" and is refused.
    const auto space = object->indexOf(QLatin1Char(' '));
    QStringList pieces;
    if (space < 0) {
        pieces << *object;
    } else {
        pieces << object->left(space) << object->mid(space + 1);
    }
    pieces.removeAll(QString());
    // "id stop" gives the identifier "id" and Action::stop, while "id" alone or " start" leaves
    // one piece and is refused.
    if (pieces.size() != 2) return std::nullopt;
    auto chosen = action(pieces[1].toStdString());
    if (!chosen) return std::nullopt;
    return std::make_pair(pieces[0], *chosen);
}

bool RecordRequest::askRunningApp(Action action, double timeoutSeconds) {
    const auto id = RunningCopyExchange::newIdentifier();
    return RunningCopyExchange::ask(request, acknowledged, id, id + " " + QString::fromStdString(rawValue(action)),
                                    timeoutSeconds);
}

std::unique_ptr<DistributedNotifications::Observation> RecordRequest::observe(std::function<void(Action)> handler) {
    return DistributedNotifications::observe(request, [handler = std::move(handler)](const QString& object) {
        auto decoded = decode(object);
        // A malformed request gets no acknowledgement, so the asking side runs into its timeout.
        if (!decoded) return;
        // The answer goes out before the handler runs, so a slow handler never
        // delays the asking copy.
        DistributedNotifications::post(acknowledged, decoded->first);
        if (handler) handler(decoded->second);
    });
}

bool SetupRequest::askRunningApp(double timeoutSeconds) {
    const auto id = RunningCopyExchange::newIdentifier();
    return RunningCopyExchange::ask(show, acknowledged, id, id, timeoutSeconds);
}

std::unique_ptr<DistributedNotifications::Observation> SetupRequest::observe(std::function<void()> handler) {
    return DistributedNotifications::observe(show, [handler = std::move(handler)](const QString& object) {
        // The object is the bare identifier here, so it goes back as it came, with no decoding.
        DistributedNotifications::post(acknowledged, object);
        if (handler) handler();
    });
}

}  // namespace scribwell
