#pragma once
// One running copy per user: a new copy asks a running one to come forward
// and ends when it is answered.
#include <functional>
#include <memory>

#include "platform/ipc/DistributedNotifications.h"
#include "scribwell/commandline/RunningCopy/RunningCopyExchange.h"

namespace scribwell {

class SingleInstance {
public:
    static constexpr const char* activateRequest = "veskapp.scribwell.activate";
    static constexpr const char* activateAck = "veskapp.scribwell.activate-ack";
    // The session-bus name the running copy holds.
    static constexpr const char* busName = RunningCopyExchange::runningCopyName;

    // When a copy of this user holds the bus name, asks it to come forward
    // and turns the event loop in slices of at most 0.05 s until it answers
    // or `timeoutSeconds` pass; true when it acknowledged. When none holds
    // it, this process takes the name and the answer is false at once.
    static bool handOverToRunningCopy(double timeoutSeconds);
    // Whether a copy of this user runs (holds the bus name); answered at once.
    static bool runningCopyExists();

    // Answers every activate request of another copy of this user with its
    // acknowledgement and then calls `callback` on the main thread.
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(std::function<void()> callback);
};

}  // namespace scribwell
