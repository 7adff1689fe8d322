#pragma once
// The record request: "<identifier> <action>" under "veskapp.scribwell.record",
// acknowledged with the identifier alone under "veskapp.scribwell.record-ack".
//
// A stop request is first answered with what it finds ("<identifier> stopped",
// "<identifier> idle" or "<identifier> saving"), then with the identifier
// alone, so that a client that knows only the bare answer still hears one.
//
// A request that starts a recording (a start, or a toggle while none runs)
// is answered at once with "<identifier> starting" and the identifier alone,
// and once the start is done with "<identifier> started", or with
// "<identifier> failed <why>" when the recording did not start.
//
// A copy that is saving its recording on the way out (a quit, SIGTERM) is
// too busy to read requests until it is done, and then it ends: it holds the
// bus name "veskapp.scribwell.Saving" from before the save until it ends, so
// that a stop asked meanwhile hears that the recording is being saved.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ipc/DistributedNotifications.h"

namespace scribwell {

class RecordRequest {
public:
    enum class Action { start, stop, toggle };
    static constexpr const char* request = "veskapp.scribwell.record";
    static constexpr const char* acknowledged = "veskapp.scribwell.record-ack";
    static constexpr const char* savingName = "veskapp.scribwell.Saving";

    // What a stop request found in the running copy: a recording it stops,
    // none, or a recording already being saved.
    enum class Outcome { stopped, idle, saving };

    // While one lives, this copy answers that its recording is being saved,
    // and holds the name that says so to every client that waits or asks.
    // Made before a stop that ends the program; kept until the program ends.
    class SavingAnnouncement {
    public:
        SavingAnnouncement();
        ~SavingAnnouncement();
        SavingAnnouncement(const SavingAnnouncement&) = delete;
        SavingAnnouncement& operator=(const SavingAnnouncement&) = delete;

    private:
        bool named_ = false;
    };

    static std::string rawValue(Action action);
    // Exact, case-sensitive.
    static std::optional<Action> action(const std::string& raw);
    static QString rawValue(Outcome outcome);
    static std::optional<Outcome> outcome(const QString& raw);

    struct Answer {
        bool arrived = false;
        // Nothing arrived from a copy that runs: it is busy.
        bool busy = false;
        // Told by a running copy that says what a stop found; none from one
        // that answers with the identifier alone.
        std::optional<Outcome> outcome{};
        // Told by a running copy that says how a start went: whether the
        // recording runs now, and why not when it does not. None from one
        // that answers with the identifier alone; "starting" alone when it
        // did not say within `startSeconds`.
        std::optional<bool> started{};
        std::string whyNotStarted{};
        bool stillStarting = false;
    };
    // How long a client waits for a start to be done once the running copy
    // has taken it.
    static constexpr double startSeconds = 30.0;
    static Answer ask(Action action, double timeoutSeconds);
    static bool askRunningApp(Action action, double timeoutSeconds);
    // Acknowledges every well-formed request of this user, then calls
    // `handler`. With `recording` (whether a recording is in progress), a
    // stop's acknowledgement also says what the stop finds, and a request
    // that starts a recording is answered once more when `handler` is done:
    // with whether a recording runs now, and when not with `whyNotRecording`.
    // With `whenStartSettles`, that answer waits until it calls the answer it
    // is handed (a start whose tracks are still being made may yet fail).
    using Answering = std::function<void(std::function<void()> answer)>;
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(
        std::function<void(Action)> handler, std::function<bool()> recording = {},
        std::function<std::string()> whyNotRecording = {}, Answering whenStartSettles = {});

    // The identifier and action of a request object; none when malformed.
    static std::optional<std::pair<QString, Action>> decode(const std::optional<QString>& object);
};

class SetupRequest {
public:
    static constexpr const char* show = "veskapp.scribwell.show-setup";
    static constexpr const char* acknowledged = "veskapp.scribwell.show-setup-ack";

    static bool askRunningApp(double timeoutSeconds);
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(std::function<void()> handler);
};

}  // namespace scribwell
