#include "scribwell/windows/Controls/AnimationClock.h"

#include <algorithm>

namespace scribwell {

AnimationClock& AnimationClock::shared() {
    static auto* clock = new AnimationClock;  // lives as long as the program's windows may animate
    return *clock;
}

AnimationClock::AnimationClock() {
    timer_.setInterval(intervalMs);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &AnimationClock::tick);
}

void AnimationClock::follow(QObject* follower, std::function<void()> step) {
    auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
    if (it != followers_.end()) {
        it->step = std::move(step);
        return;
    }
    auto gone = connect(follower, &QObject::destroyed, this, [this, follower] { leave(follower); });
    followers_.push_back({follower, std::move(step), gone});
    if (!timer_.isActive()) timer_.start();
}

void AnimationClock::leave(QObject* follower) {
    auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
    if (it == followers_.end()) return;
    disconnect(it->gone);
    followers_.erase(it);
    if (followers_.empty()) timer_.stop();
}

bool AnimationClock::follows(const QObject* follower) const {
    return std::any_of(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == follower; });
}

void AnimationClock::tick() {
    // A step may make others (or itself) leave or follow: each one that
    // still follows when its turn comes steps once.
    std::vector<QObject*> due;
    for (const auto& f : followers_) due.push_back(f.object);
    for (QObject* object : due) {
        auto it = std::find_if(followers_.begin(), followers_.end(), [&](const Follower& f) { return f.object == object; });
        if (it == followers_.end()) continue;
        auto step = it->step;
        step();
    }
}

}  // namespace scribwell
