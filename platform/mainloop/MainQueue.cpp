/*
 * Hands functions to the main thread. While a QCoreApplication exists they go to its event queue;
 * without one they wait in pending until drain runs them in the order they were posted.
 */
#include "platform/mainloop/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/TaskLocal.h"

namespace platform {
namespace {
std::mutex pendingMutex;
std::deque<std::function<void()>> pending;
// Static initialisation runs on the thread that starts the program.
const std::thread::id firstThread = std::this_thread::get_id();
}  // namespace

void MainQueue::post(std::function<void()> fn) {
    // The context is captured on the posting thread and put back in force around the call,
    // wherever it runs.
    auto job = [context = TaskContext::capture(), fn = std::move(fn)] {
        TaskContext::Scope scope(context);
        fn();
    };
    if (auto* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
        return;
    }
    std::lock_guard lock(pendingMutex);
    pending.emplace_back(std::move(job));
}

bool MainQueue::isMainThread() {
    if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == firstThread;
}

void MainQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(pendingMutex);
            if (pending.empty()) return;
            job = std::move(pending.front());
            pending.pop_front();
        }
        // Runs with the lock released, so a job may call post itself. If there is still no
        // application, what it posts is run by this same loop.
        job();
    }
}

}  // namespace platform
