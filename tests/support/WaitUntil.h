#pragma once
// The one way a test waits for what it checks: it asks until the answer is
// yes or the bound has passed, and says whether it came. The bound is only
// a guard against a test that would otherwise hang: it is generous, for a
// machine with every core busy.
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Asks `done` until it answers true or `limit` has passed; whether it did.
// `between` runs between two questions: by default a short sleep; a test
// whose answer arrives through something that must be turned (an event
// loop, a display connection) turns it there.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15),
                      const std::function<void()>& between = {}) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        if (between)
            between();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testsupport
