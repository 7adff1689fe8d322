#pragma once
// Five small bars that move while sound comes in: a decorative meter for the
// recording pill, the status window and the dictation bar. They hold still
// while the desktop asks for less motion.
#include <QWidget>
#include <array>

namespace scribwell {

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal resting = 0.18;
    using Heights = std::array<qreal, 5>;

    explicit LevelMeter(QWidget* parent = nullptr);

    bool active = false;  // sound is coming in: the bars move
    bool paused = false;  // the recording is paused: the bars are faint
    qreal barWidth = 3;

    const Heights& heights() const { return heights_; }
    double phase() const { return phase_; }

    // Starts the 12-per-second animation (on the shared AnimationClock) when
    // it is not running. It only steps while the meter is on screen and the
    // desktop lets windows move: a meter that holds still is drawn when its
    // owner redraws it (after a change of `active` or `paused`), not on a
    // timer.
    void start();
    void stop();
    bool isRunning() const;
    // Whether it steps with the clock now.
    bool isTicking() const;
    // One animation step: the phase moves on and each bar goes halfway
    // towards its target. While the desktop asks for less motion the phase
    // stands and the bars stand at its pose.
    void step();

    static Heights nextHeights(const Heights& current, double phase, bool active);
    // Where the bars head at `phase`: a swinging pose while sound comes in,
    // else all at rest.
    static Heights pose(double phase, bool active);
    // Bar i's rectangle in a view of `size`.
    QRectF barRect(int i, const QSizeF& size) const;

    QSize sizeHint() const override { return {22, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Steps while started, on screen and moving; rests otherwise.
    void followState();

    Heights heights_;
    double phase_ = 0;
    bool started_ = false;
};

}  // namespace scribwell
