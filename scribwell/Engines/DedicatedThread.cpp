/*
 * Starts a named, detached thread with the stack size set by DedicatedThread. The name and entry
 * travel in a heap-allocated Start, which the new thread takes over and frees once the entry has
 * returned.
 */
#include "scribwell/Engines/DedicatedThread.h"

#include <cstring>

namespace scribwell::dedicated_thread_detail {
namespace {
struct Start {
    std::string name;
    std::function<void()> entry;
};

void* threadMain(void* arg) {
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Thread names are at most 15 bytes.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->entry();
    return nullptr;
}
}  // namespace

void start(const std::string& name, std::function<void()> entry) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, DedicatedThread::stackSize);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The prefix uses 5 of the 15 name bytes, leaving 10 for `name`.
    auto* arg = new Start{"Vesk " + name, std::move(entry)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadMain, arg);
    pthread_attr_destroy(&attr);
    // No thread took over the argument, so it is freed here. pthread_create returns its error
    // code, hence rc and not errno.
    if (rc != 0) {
        delete arg;
        throw std::runtime_error(std::string("couldn't start a thread: ") + std::strerror(rc));
    }
}

}  // namespace scribwell::dedicated_thread_detail
