#pragma once
// Five small bars that move while sound comes in: a decorative meter for the
// recording pill, the status window and the dictation bar. They hold still
// while the desktop asks for less motion.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include "scribwell/windows/Controls/BrandAppearance.h"

namespace scribwell {

class LevelMeter : public QWidget, public LayerTinted {
    Q_OBJECT
public:
    static constexpr qreal resting = 0.18;
    using Heights = std::array<qreal, 5>;

    explicit LevelMeter(QWidget* parent = nullptr);

    qreal barWidth = 3;

    // Sound is coming in: the bars move. Paused: the bars are faint. A
    // change is drawn at once.
    bool isActive() const { return active_; }
    bool isPaused() const { return paused_; }
    void setActive(bool active);
    void setPaused(bool paused);

    const Heights& heights() const { return heights_; }
    double phase() const { return phase_; }

    // Starts the 12-per-second animation (on the shared AnimationClock) when
    // it is not running. It only steps while it has something to move (sound
    // comes in, or the bars are still on their way back to rest), the meter
    // is on screen (shown, in a window that is not minimised) and the
    // desktop lets windows move: a meter that holds still is drawn when its
    // flags change, not on a timer.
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

    // The meter stands on a plain colour (the pill's): it fills its own
    // place with it, and what lies under it is not drawn for its frames.
    // None (as at first): it is drawn over what lies under it.
    void setBackdrop(const std::optional<QColor>& colour);

    void applyLayerColours() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Steps while started, with something to move, on screen and moving;
    // rests otherwise.
    void followState();
    bool onScreen() const;
    // Follows the state of the window the meter is in (minimised or not).
    void watchWindow();
    bool atRest() const;

    // Each bar as drawn for its place and height, kept: twelve frames a
    // second of five smoothed bars, drawn anew each time, were most of what
    // the meter cost. Heights and places are taken to a quarter of a pixel
    // of the display, which no eye tells from the exact ones. The pictures
    // hold for one colour, pixel ratio, size and bar width.
    static constexpr size_t maxBars = 512;
    const QImage& bar(int quarters, int tall);
    std::unordered_map<int, QImage> bars_;
    QColor barsColour_;
    qreal barsRatio_ = 0;
    QSize barsSize_;
    qreal barsWidth_ = 0;
    // The bars' colours (ink, faint) in the meter's look, asked for once
    // per look.
    std::optional<std::pair<QColor, QColor>> inkAndFaint_;
    std::optional<QColor> backdrop_;

    Heights heights_;
    double phase_ = 0;
    bool started_ = false;
    bool active_ = false;
    bool paused_ = false;
    // The window whose minimising is followed.
    QPointer<QWidget> window_;
};

}  // namespace scribwell
