#include "scribwell/windows/Controls/AnimationClock.h"

#include <algorithm>
#include <limits>

#include "platform/mainloop/WholeSeconds.h"

namespace scribwell {

AnimationClock& AnimationClock::shared() {
    static auto* clock = new AnimationClock;  // lives as long as the program's windows may animate
    return *clock;
}

AnimationClock::AnimationClock() {
    since_.start();
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
    connect(&beat_, &QTimer::timeout, this, &AnimationClock::beat);
}

void AnimationClock::follow(QObject* follower, std::function<void()> step) {
    add(
        follower,
        [step = std::move(step)] {
            step();
            return intervalMs;
        },
        true, intervalMs);
}

void AnimationClock::followWhenDue(QObject* follower, std::function<int()> step, int firstInMs) {
    add(follower, std::move(step), false, firstInMs);
}

void AnimationClock::add(QObject* follower, std::function<int()> step, bool everyTick, int firstInMs) {
    const qint64 due = since_.elapsed() + std::max(firstInMs, 0);
    auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
    if (it != followers_.end()) {
        it->step = std::move(step);
        it->everyTick = everyTick;
        it->dueMs = due;
    } else {
        auto gone = connect(follower, &QObject::destroyed, this, [this, follower] { leave(follower); });
        followers_.push_back({follower, std::move(step), everyTick, due, gone});
    }
    arm();
}

void AnimationClock::leave(QObject* follower) {
    auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
    if (it == followers_.end()) return;
    disconnect(it->gone);
    followers_.erase(it);
    arm();
}

bool AnimationClock::follows(const QObject* follower) const {
    return std::any_of(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
}

bool AnimationClock::ticksSteadily() const {
    return std::any_of(followers_.begin(), followers_.end(), [](const Follower& f) { return f.everyTick; });
}

void AnimationClock::arm() {
    if (followers_.empty()) {
        timer_.stop();
        beat_.stop();
        return;
    }
    if (ticksSteadily()) {
        // Twelve a second: a tick already under way is not moved by a
        // follower that comes or goes.
        if (!timer_.isActive() || timer_.isSingleShot()) {
            timer_.setSingleShot(false);
            timer_.setTimerType(Qt::CoarseTimer);
            timer_.start(intervalMs);
        }
        if (!beat_.isActive()) platform::startOnWholeSeconds(beat_, std::chrono::seconds(1));
        return;
    }
    beat_.stop();
    qint64 due = std::numeric_limits<qint64>::max();
    for (const auto& f : followers_) due = std::min(due, f.dueMs);
    // Not before the moment asked for: a step that came early would find
    // nothing to show and ask again a moment later.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(static_cast<int>(std::clamp<qint64>(due - since_.elapsed(), 0, std::numeric_limits<int>::max())));
}

void AnimationClock::beat() {
    if (!ticksSteadily()) return;
    // The second's first tick, in the wake-up of the other timers of the
    // second; the eleven after it follow from here.
    timer_.start(intervalMs);
    if (since_.elapsed() - lastTickMs_ >= intervalMs / 2) tick();
}

void AnimationClock::tick() {
    // A step may make others (or itself) leave or follow: each one that
    // still follows when its turn comes, and is due, steps once.
    std::vector<QObject*> due;
    const qint64 now = since_.elapsed();
    lastTickMs_ = now;
    for (const auto& f : followers_)
        if (f.everyTick || f.dueMs <= now) due.push_back(f.object);
    for (QObject* object : due) {
        auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == object; });
        if (it == followers_.end()) continue;
        auto step = it->step;
        const int next = step();
        it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == object; });
        if (it != followers_.end()) it->dueMs = since_.elapsed() + std::max(next, 1);
    }
    if (!ticksSteadily()) arm();
}

}  // namespace scribwell
