#include "platform/dispatch/DetachedWork.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

// Never destroyed: counted threads reach it until their very last step.
struct Counter {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    std::stop_source ending;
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

void DetachedWork::stopAll() { counter().ending.request_stop(); }

std::stop_token DetachedWork::endOfProcess() { return counter().ending.get_token(); }

int finishProcess(int status) {
    DetachedWork::stopAll();
    if (!DetachedWork::waitUntilIdle(std::chrono::seconds(3))) {
        std::fprintf(stderr, "waiting for %d background task(s) to finish\n", DetachedWork::running());
        std::fflush(stderr);
        auto& c = counter();
        std::unique_lock lock(c.mutex);
        c.idle.wait(lock, [&] { return c.running == 0; });
    }
    return status;
}

}  // namespace platform
