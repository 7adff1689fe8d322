#include "platform/dispatch/DetachedWork.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// Never destroyed: detached threads may still reach it while the process ends.
struct Counter {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Counter& counter() {
    static auto* shared = new Counter;
    return *shared;
}

}  // namespace

DetachedWork::Token::Token() {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    ++c.running;
}

DetachedWork::Token::~Token() {
    if (!held_) return;
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0) c.idle.notify_all();
}

int DetachedWork::running() {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    return c.running;
}

bool DetachedWork::waitUntilIdle(std::chrono::milliseconds limit) {
    auto& c = counter();
    std::unique_lock lock(c.mutex);
    return c.idle.wait_for(lock, limit, [&] { return c.running == 0; });
}

int finishProcess(int status, std::chrono::milliseconds limit) {
    if (DetachedWork::waitUntilIdle(limit)) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace platform
