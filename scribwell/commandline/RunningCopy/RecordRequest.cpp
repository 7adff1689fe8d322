/*
 * Both ends of the requests one copy of the program sends to another that is already running,
 * carried by named notifications. The asking side sends a new identifier with an action and
 * translates the answer that comes back; the observing side decodes the request, posts its answers
 * under the same identifier and then calls its handler. What a stop finds is posted before the
 * bare identifier, and the outcome of a start follows after the handler. A count shared by the
 * whole process tells the observer that a save is under way.
 */
#include "scribwell/commandline/RunningCopy/RecordRequest.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <atomic>

#include "scribwell/commandline/RunningCopy/RunningCopyExchange.h"

namespace scribwell {
using platform::DistributedNotifications;

// These words travel between processes, so changing one breaks the exchange with a copy that uses
// the old word.
std::string RecordRequest::rawValue(Action action) {
    switch (action) {
        case Action::start: return "start";
        case Action::stop: return "stop";
        case Action::toggle: return "toggle";
    }
    return {};
}

// Compares against rawValue, so each word is spelled in one place; a new action must be added to
// this list as well as to the switch.
std::optional<RecordRequest::Action> RecordRequest::action(const std::string& raw) {
    for (auto a : {Action::start, Action::stop, Action::toggle})
        if (raw == rawValue(a)) return a;
    return std::nullopt;
}

QString RecordRequest::rawValue(Outcome outcome) {
    switch (outcome) {
        case Outcome::stopped: return QStringLiteral("stopped");
        case Outcome::idle: return QStringLiteral("idle");
        case Outcome::saving: return QStringLiteral("saving");
    }
    return QStringLiteral("idle");
}

// An unknown word gives nothing. ask relies on this: it passes every non-empty detail through
// here, and "starting" or "failed ..." must leave the outcome empty.
std::optional<RecordRequest::Outcome> RecordRequest::outcome(const QString& raw) {
    for (auto o : {Outcome::stopped, Outcome::idle, Outcome::saving})
        if (raw == rawValue(o)) return o;
    return std::nullopt;
}

namespace {
// Announcements alive in this process.
std::atomic<int> savingAnnounced{0};
}  // namespace

// The count serves requests this process still reads itself, the bus name those it is too busy to
// read. named_ records whether the claim succeeded, so that the destructor gives up only a name
// that was obtained.
RecordRequest::SavingAnnouncement::SavingAnnouncement() {
    ++savingAnnounced;
    named_ = DistributedNotifications::claimName(QString::fromLatin1(savingName));
}

RecordRequest::SavingAnnouncement::~SavingAnnouncement() {
    --savingAnnounced;
    auto bus = QDBusConnection::sessionBus();
    // The session bus may be gone by the time the program ends, and its interface is null without
    // a connection, hence the checks before use.
    if (named_ && bus.isConnected() && bus.interface()) bus.interface()->unregisterService(QString::fromLatin1(savingName));
}

// "abc stop" gives "abc" and stop. "stop" alone and " stop" leave a single piece and are refused,
// as is "abc stop now", whose second piece is "stop now".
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
    if (pieces.size() != 2) return std::nullopt;
    auto chosen = action(pieces[1].toStdString());
    if (!chosen) return std::nullopt;
    return std::make_pair(pieces[0], *chosen);
}

namespace {
// The words of the answers to a start.
const QString starting = QStringLiteral("starting");
const QString started = QStringLiteral("started");
const QString failed = QStringLiteral("failed");
}  // namespace

// Sends one request and sorts the answer by its detail word. An answer with the identifier alone
// leaves outcome and started empty, so a caller must tell "not said" from false.
RecordRequest::Answer RecordRequest::ask(Action action, double timeoutSeconds) {
    const auto id = RunningCopyExchange::newIdentifier();
    // A stop also hears a copy that is saving its recording already.
    std::optional<RunningCopyExchange::Standing> saving;
    if (action == Action::stop)
        saving = RunningCopyExchange::Standing{QString::fromLatin1(savingName), rawValue(Outcome::saving)};
    // A start is heard out: taken, then done.
    std::optional<RunningCopyExchange::Promise> promise;
    // A toggle counts as a possible start here, because only the running copy knows whether it is
    // recording. If the toggle stops a recording instead, just the bare identifier comes back.
    if (action != Action::stop) promise = RunningCopyExchange::Promise{starting, startSeconds};
    const auto answer = RunningCopyExchange::ask(request, acknowledged, id,
                                                 id + " " + QString::fromStdString(rawValue(action)), timeoutSeconds,
                                                 saving, promise);
    Answer result{answer.arrived, answer.busy, answer.detail.isEmpty() ? std::nullopt : outcome(answer.detail)};
    // Still "starting" when the wait is over means that the request was taken but no final word
    // arrived.
    if (answer.detail == starting) {
        result.stillStarting = true;
    } else if (answer.detail == started) {
        result.started = true;
    } else if (answer.detail == failed || answer.detail.startsWith(failed + QLatin1Char(' '))) {
        result.started = false;
        // Skips the word and the space after it: "failed no microphone" gives "no microphone". For
        // a bare "failed" the position lies past the end, and the reason is empty.
        result.whyNotStarted = answer.detail.mid(failed.size() + 1).toStdString();
    }
    return result;
}

bool RecordRequest::askRunningApp(Action action, double timeoutSeconds) { return ask(action, timeoutSeconds).arrived; }

std::unique_ptr<DistributedNotifications::Observation> RecordRequest::observe(std::function<void(Action)> handler,
                                                                              std::function<bool()> recording,
                                                                              std::function<std::string()> whyNotRecording,
                                                                              Answering whenStartSettles) {
    return DistributedNotifications::observe(
        request, [handler = std::move(handler), recording = std::move(recording),
                  whyNotRecording = std::move(whyNotRecording), whenStartSettles = std::move(whenStartSettles)](const QString& object) {
            auto decoded = decode(object);
            // A malformed request gets no acknowledgement at all, so its sender hears nothing from
            // here.
            if (!decoded) return;
            const auto& [id, action] = *decoded;
            // The answers go out before the handler runs, so a slow handler
            // never delays the asking copy. What a stop finds is known now:
            // it stops the recording in progress, or finds none. A start is
            // taken now and said to be done once the handler has tried it.
            const bool starts = recording && savingAnnounced == 0 && action != Action::stop && !recording();
            // Checked ahead of recording(), so that a stop during the final save is told "saving"
            // whatever recording() would say.
            if (action == Action::stop && savingAnnounced > 0)
                DistributedNotifications::post(acknowledged, id + " " + rawValue(Outcome::saving));
            else if (action == Action::stop && recording)
                DistributedNotifications::post(
                    acknowledged, id + " " + rawValue(recording() ? Outcome::stopped : Outcome::idle));
            else if (starts)
                DistributedNotifications::post(acknowledged, id + " " + starting);
            DistributedNotifications::post(acknowledged, id);
            if (handler) handler(action);
            if (!starts) return;
            // Holds its own copies of the identifier and the callbacks, because whenStartSettles
            // may keep it until long after this notification is handled. recording is called
            // without a check, as `starts` is true only when it is set.
            auto answer = [id, recording, whyNotRecording] {
                // Asked afresh after the attempt: the recording's actual state decides between
                // started and failed, not the handler's return.
                if (recording()) {
                    DistributedNotifications::post(acknowledged, id + " " + started);
                    return;
                }
                std::string why = whyNotRecording ? whyNotRecording() : std::string();
                DistributedNotifications::post(acknowledged,
                                               id + " " + failed + (why.empty() ? QString() : " " + QString::fromStdString(why)));
            };
            // The receiver has to call the answer once the start is settled; until then the client
            // has only "starting", and after startSeconds it reports the start as unconfirmed.
            if (whenStartSettles)
                whenStartSettles(std::move(answer));
            else
                answer();
        });
}

// A setup request has no action, so the identifier is the entire message and a bare
// acknowledgement is all that is awaited.
bool SetupRequest::askRunningApp(double timeoutSeconds) {
    const auto id = RunningCopyExchange::newIdentifier();
    return RunningCopyExchange::ask(show, acknowledged, id, id, timeoutSeconds).arrived;
}

std::unique_ptr<DistributedNotifications::Observation> SetupRequest::observe(std::function<void()> handler) {
    return DistributedNotifications::observe(show, [handler = std::move(handler)](const QString& object) {
        // The object is sent back unchanged, which is the identifier the asking copy waits for,
        // and before the handler, so that opening the window does not use up its timeout.
        DistributedNotifications::post(acknowledged, object);
        if (handler) handler();
    });
}

}  // namespace scribwell
