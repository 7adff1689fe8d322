#pragma once
// For a test whose answer comes through this thread's Qt event loop: the
// loop turns between two questions.
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

#include "tests/support/WaitUntil.h"

namespace testsupport {

// Runs this thread's events for a moment (10 ms at most when none come).
inline void turnEventLoop() {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
}

// testsupport::waitUntil, turning the event loop meanwhile.
inline bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return waitUntil(done, limit, turnEventLoop);
}

}  // namespace testsupport
