#pragma once
// One clock for the small animations that run while a recording shows: the
// level meters and the tray's pulsing dot step on the same ticks, so the
// window thread wakes once for all of them instead of once for each.
//
// A follower either steps on every tick, twelve a second (a meter that
// moves), or says when it next has something to show (the dot, whose
// picture changes a few times a second): while a follower of the first kind
// is there, the others step on the first tick at or after the moment they
// asked for; without one, the clock wakes only at those moments. It ticks
// only while something follows it. Its steady ticks start afresh on each
// whole second of the clock, where the window thread's timers of a second
// fire (see WholeSeconds): that tick and theirs share one wake-up.
#include <QElapsedTimer>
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
    // `follower` steps `firstInMs` from now, then each time as many
    // milliseconds after a step as that step answered.
    void followWhenDue(QObject* follower, std::function<int()> step, int firstInMs);
    void leave(QObject* follower);
    bool follows(const QObject* follower) const;
    bool isTicking() const { return timer_.isActive(); }
    // Whether it ticks twelve times a second now (a follower steps on every tick).
    bool ticksSteadily() const;

private:
    AnimationClock();
    void tick();
    // The whole second: the steady ticks start from it again.
    void beat();
    void add(QObject* follower, std::function<int()> step, bool everyTick, int firstInMs);
    // Sets the timer for the next tick the followers need.
    void arm();

    struct Follower {
        QObject* object;
        std::function<int()> step;
        bool everyTick;
        qint64 dueMs;  // on `since_`, for a follower that says when
        QMetaObject::Connection gone;
    };
    std::vector<Follower> followers_;
    QTimer timer_;
    QTimer beat_;
    QElapsedTimer since_;
    qint64 lastTickMs_ = -intervalMs;
};

}  // namespace scribwell
