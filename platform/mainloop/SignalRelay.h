#pragma once
// Process signals handled as ordinary work on the main thread: the signal
// handler only writes the signal's number into a pipe, and a socket notifier
// on the main thread's event loop reads it and runs the handler there.
#include <functional>

namespace platform {

class SignalRelay {
public:
    // Main thread, with an application object. Replaces any earlier handler
    // for `signal`.
    static void install(int signal, std::function<void()> handler);
};

}  // namespace platform
