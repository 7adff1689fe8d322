#pragma once
// Feedback: the outbox of messages waiting to be sent and the form that
// writes them. The outbox exists from the start; the form is built by the
// first `show`.
#include <functional>

namespace scribwell {

class FeedbackService {
public:
    virtual ~FeedbackService() = default;
    // The list of waiting messages changed.
    std::function<void()> onChange;
    // A message that had to wait was delivered.
    std::function<void()> onDeliveredLater;
    // Loads the outbox, watches the network and sends what waits.
    virtual void start() = 0;
    virtual int waitingCount() const = 0;
    virtual void show() = 0;
};

}  // namespace scribwell
