#pragma once
// One running copy per user: a new copy asks a running one to come forward
// and ends when it is answered.
#include <functional>
#include <memory>

#include "platform/ipc/DistributedNotifications.h"

namespace scribwell {

class SingleInstance {
public:
    static constexpr const char* activateRequest = "veskapp.scribwell.activate";
    static constexpr const char* activateAck = "veskapp.scribwell.activate-ack";

    // Asks a running copy to come forward and turns the event loop in slices
    // of at most 0.05 s until it answers or `timeoutSeconds` pass. True when
    // a running copy acknowledged; without an answer it returns only after
    // the whole timeout.
    static bool handOverToRunningCopy(double timeoutSeconds);

    // Answers every activate request of another copy of this user with its
    // acknowledgement and then calls `callback` on the main thread.
    static std::unique_ptr<platform::DistributedNotifications::Observation> observe(std::function<void()> callback);
};

}  // namespace scribwell
