#include "platform/dispatch/DetachedWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

// Never destroyed: counted threads reach it until their very last step.
struct Counter {
    std::mutex mutex;
    std::condition_variable idle;
    // Each counted thread by the order it was started in, with where.
    std::map<unsigned long long, std::source_location> running;
    unsigned long long lastId = 0;
    std::stop_source ending;
    // The moment the process ends by, once one is set, and the thread that
    // ends it then.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    int deadlineStatus = 0;
    std::condition_variable deadlineMoved;
};

Counter& counter() {
    static auto* shared = new Counter;
    return *shared;
}

std::string nameOf(const std::source_location& where) {
    const char* file = where.file_name();
    if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
    return std::string(file) + ":" + std::to_string(where.line()) + " in " + where.function_name();
}

// The names of the work still running, one a line, on standard error.
void sayRunning(const char* headline) {
    std::string text = headline;
    for (const auto& name : DetachedWork::runningNames()) text += "\n  " + name;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Ends the process at once with `status`, after naming what still runs. The
// first caller ends it; a second one (the bound's watch and finishProcess
// at the same moment) waits for that.
[[noreturn]] void endNow(const char* headline, int status) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    sayRunning(headline);
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace

DetachedWork::Token::Token(std::source_location where) {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    id_ = ++c.lastId;
    c.running.emplace(id_, where);
}

DetachedWork::Token::~Token() {
    if (id_ == 0) return;
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    c.running.erase(id_);
    if (c.running.empty()) c.idle.notify_all();
}

int DetachedWork::running() {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    return static_cast<int>(c.running.size());
}

std::vector<std::string> DetachedWork::runningNames() {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    std::vector<std::string> names;
    names.reserve(c.running.size());
    for (const auto& [id, where] : c.running) names.push_back(nameOf(where));
    return names;
}

bool DetachedWork::waitUntilIdle(std::chrono::milliseconds limit) {
    auto& c = counter();
    std::unique_lock lock(c.mutex);
    return c.idle.wait_for(lock, limit, [&] { return c.running.empty(); });
}

void DetachedWork::stopAll() { counter().ending.request_stop(); }

std::stop_token DetachedWork::endOfProcess() { return counter().ending.get_token(); }

int finishProcess(int status, std::chrono::milliseconds limit) {
    DetachedWork::stopAll();
    const auto notice = std::min(limit, std::chrono::milliseconds(3000));
    if (DetachedWork::waitUntilIdle(notice)) return status;
    sayRunning("waiting for background work to finish:");
    if (DetachedWork::waitUntilIdle(limit - notice)) return status;
    // Work that ignores its stop holds the process no longer. It may still
    // use what the teardown would destroy, so none runs: what the program
    // keeps was saved by the quit before this, and standard output is
    // flushed by hand.
    endNow("quitting with background work still running:", status);
}

void endProcessBy(std::chrono::steady_clock::time_point deadline, int status) {
    auto& c = counter();
    std::lock_guard lock(c.mutex);
    if (c.deadline && *c.deadline <= deadline) return;
    const bool watched = c.deadline.has_value();
    c.deadline = deadline;
    c.deadlineStatus = status;
    c.deadlineMoved.notify_all();
    if (watched) return;
    // Not counted: it is what ends the wait for the counted work.
    std::thread([] {
        auto& c = counter();
        std::unique_lock lock(c.mutex);
        while (std::chrono::steady_clock::now() < *c.deadline) c.deadlineMoved.wait_until(lock, *c.deadline);
        const int status = c.deadlineStatus;
        lock.unlock();
        endNow(DetachedWork::running() > 0 ? "quitting at the end of its bound, with background work still running:"
                                           : "quitting at the end of its bound: the end of the program still waited",
               status);
    }).detach();
}

}  // namespace platform
