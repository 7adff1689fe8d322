#include "platform/dispatch/DetachedWork.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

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
    sayRunning("quitting with background work still running:");
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace platform
