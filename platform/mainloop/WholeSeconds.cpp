#include "platform/mainloop/WholeSeconds.h"

#include <QTimer>
#include <QVariant>

namespace platform {
namespace {
// The pace the timer keeps after its first time (0: none), and whether it
// already listens for that first time.
const char* const paceProperty = "platform.wholeSecondsPace";
const char* const watchedProperty = "platform.wholeSecondsWatched";
}  // namespace

void startOnWholeSeconds(QTimer& timer, std::chrono::milliseconds interval) {
    using namespace std::chrono;
    timer.setSingleShot(false);
    if (interval <= milliseconds::zero() || interval % seconds(1) != milliseconds::zero()) {
        // Not a pace of whole seconds: started as it is.
        timer.setProperty(paceProperty, 0LL);
        timer.start(interval);
        return;
    }
    // The toolkit's timers run on the monotonic clock, as steady_clock does.
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    const auto first = duration_cast<milliseconds>(ceil<seconds>(now + interval)) - now;
    // A coarse timer is let fire up to a twentieth of its interval early or
    // late, and the toolkit moves it onto the whole second within that: a
    // timer that fired on one keeps to them.
    timer.setTimerType(Qt::CoarseTimer);
    if (!timer.property(watchedProperty).toBool()) {
        timer.setProperty(watchedProperty, true);
        // After the first time, the timer's own interval from then on.
        QObject::connect(&timer, &QTimer::timeout, &timer, [&timer] {
            const auto pace = milliseconds(timer.property(paceProperty).toLongLong());
            if (pace > milliseconds::zero() && timer.intervalAsDuration() != pace) timer.setInterval(pace);
        });
    }
    timer.setProperty(paceProperty, static_cast<qlonglong>(interval.count()));
    timer.start(first);
}

}  // namespace platform
