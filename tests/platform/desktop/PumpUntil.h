#pragma once
// Runs the program's events until `done` says so, or `limit` has passed:
// whether it did. For what the X server and the window manager answer
// over connections of their own.
#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/WaitUntil.h"

namespace desktoptest {

inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testsupport::waitUntil(done, limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

}  // namespace desktoptest
