#pragma once
// Work that runs on a thread nobody joins (a probe, a download, a model call
// started from a window) counts itself here while it runs, so the process can
// wait for it before it tears down what such work may still be using: the
// network layer, caches and other objects that live until the end of the
// process.
#include <chrono>

namespace platform {

class DetachedWork {
public:
    // Taken before the thread starts and moved into it, held for as long as
    // it runs.
    class Token {
    public:
        Token();
        ~Token();
        Token(Token&& other) noexcept : held_(other.held_) { other.held_ = false; }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        Token& operator=(Token&&) = delete;

    private:
        bool held_ = true;
    };

    // How many detached threads are running now.
    static int running();

    // Waits until none runs, at most `limit`; true when none runs.
    static bool waitUntilIdle(std::chrono::milliseconds limit);
};

// The end of the process: waits a little for detached work, and when some is
// still running, leaves with `status` at once, flushing standard streams but
// running no destructor of objects that work may still be using. Returns
// `status` otherwise.
int finishProcess(int status, std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace platform
