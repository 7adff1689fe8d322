#pragma once
// One clock for the small animations that run while a recording shows: the
// level meters and the tray's pulsing dot step on the same tick, twelve a
// second, so the window thread wakes once for all of them instead of once
// for each. It ticks only while something follows it.
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace scribwell {

class AnimationClock : public QObject {
    Q_OBJECT
public:
    static constexpr int intervalMs = 1000 / 12;

    static AnimationClock& shared();

    // `follower` steps on every tick from now on, until it leaves or is
    // destroyed; following again replaces its step.
    void follow(QObject* follower, std::function<void()> step);
    void leave(QObject* follower);
    bool follows(const QObject* follower) const;
    bool isTicking() const { return timer_.isActive(); }

private:
    AnimationClock();
    void tick();

    struct Follower {
        QObject* object;
        std::function<void()> step;
        QMetaObject::Connection gone;
    };
    std::vector<Follower> followers_;
    QTimer timer_;
};

}  // namespace scribwell
