#pragma once
// Work the windows hand to another thread: a blocking job runs there and its
// outcome comes back on the main thread, dropped when the window that asked
// for it has gone meanwhile.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <utility>

#include "platform/dispatch/DetachedWork.h"

namespace scribwell {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

// The work is known by the caller's place, for the end of the process to name.
template <class T>
void inBackground(QObject* owner, std::function<T()> work, std::function<void(Outcome<T>)> then,
                  std::source_location where = std::source_location::current()) {
    QPointer<QObject> guard(owner);
    // The work runs under the caller's task bindings (its home, its language).
    platform::DetachedWork::start([guard, work = std::move(work), then = std::move(then)]() mutable {
        Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [guard, then = std::move(then), outcome = std::move(outcome)]() mutable {
                if (guard) then(std::move(outcome));
            },
            Qt::QueuedConnection);
    }, where);
}

// Runs `fn` on the main thread later, unless `owner` has gone by then.
inline void onMain(QObject* owner, std::function<void()> fn) {
    QPointer<QObject> guard(owner);
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [guard, fn = std::move(fn)] {
            if (guard) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace scribwell
