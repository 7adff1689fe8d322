#pragma once
// Feedback messages kept on disk until the feedback service has answered:
// delivered oldest first, retried after growing pauses, retried at once when
// the network comes back, and refused ones kept aside so their text can be
// given back. Nothing in it is ever dropped without the user: a file that
// cannot be read is moved aside under a name of its own, and a refused
// message stays until the user discards it.
//
// Lives on the main thread; only the send function runs on a thread of its
// own, and its answer comes back through the main queue.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "scribwell/core/Feedback/Feedback.h"
#include "scribwell/core/Feedback/FeedbackMessage.h"

namespace platform {
class NetworkMonitor;
}

namespace scribwell {

class FeedbackOutbox {
public:
    enum class Result { delivered, queued, refused, unsaved };
    using Send = std::function<Feedback::Outcome(const FeedbackMessage&)>;
    using Delay = std::chrono::milliseconds;
    // Makes the network watcher with its return callback.
    using MakeMonitor = std::function<std::unique_ptr<platform::NetworkMonitor>(std::function<void()> onReturn)>;

    // "$XDG_DATA_HOME/Vesk ScribWell/feedback/outbox.json" of the current home.
    static std::filesystem::path defaultFile();
    // 1, 5, 15 and 60 minutes.
    static std::vector<Delay> standardDelays();

    // Loads the file; starts nothing. Without a send function, `Feedback::send`.
    FeedbackOutbox(std::filesystem::path file, std::vector<Delay> delays, Send send = {},
                   MakeMonitor makeMonitor = {});
    ~FeedbackOutbox();
    FeedbackOutbox(const FeedbackOutbox&) = delete;
    FeedbackOutbox& operator=(const FeedbackOutbox&) = delete;

    // Every message not yet delivered, oldest first, refused ones included.
    const std::vector<FeedbackMessage>& messages() const;
    // Those not refused.
    std::vector<FeedbackMessage> waiting() const;

    // Starts the network watcher, then sends what waits.
    void start();
    // Keeps the message, tries to deliver it and tells its fate.
    void submit(FeedbackMessage message, std::function<void(Result)> done = {});
    // The oldest refused message, left in the outbox.
    std::optional<FeedbackMessage> oldestRefused() const;
    // Removes and returns the oldest refused message.
    std::optional<FeedbackMessage> takeRefused();
    // Removes a message the user has let go of; false when it isn't there.
    bool discard(const std::string& id);
    // One complete delivery pass that starts after this call; `done` after it.
    void flush(std::function<void()> done = {});
    // The network is back: retry at once.
    void networkReturned();

    // `tryLater` answers in a row, and the pause of the armed retry.
    int failures() const;
    std::optional<Delay> pendingRetry() const;

    std::function<void()> onChange;
    // A message no `submit` was waiting for has been delivered.
    std::function<void()> onDeliveredLater;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace scribwell
