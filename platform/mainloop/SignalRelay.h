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

    // Main thread, once its event loop has returned: nobody reads the relay
    // any more. From now on an interrupt, a termination, a hang-up or a quit
    // signal ends the process as it would a program that handles none, and
    // other relayed signals are ignored. Such a signal that came in while
    // the loop was ending and was never handled ends the process now.
    static void stopRelaying();
};

}  // namespace platform
