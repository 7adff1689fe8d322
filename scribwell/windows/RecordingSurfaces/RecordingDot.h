#pragma once
// The coloured dot drawn into the tray icon while a recording runs: a red
// dot whose opacity pulses while recording, a steady dot of a given colour
// (paused, or when animation is unwanted), nothing otherwise. The tray has
// no views to lay over its icon, so the dot is painted into the icon itself.
#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <array>
#include <functional>

namespace scribwell {

class RecordingDot : public QObject {
    Q_OBJECT
public:
    enum class Kind { steady, hidden, pulsing };
    struct Look {
        Kind kind = Kind::hidden;
        QColor colour;  // for steady
        static Look steady(const QColor& colour) { return {Kind::steady, colour}; }
        static Look hidden() { return {Kind::hidden, {}}; }
        static Look pulsing() { return {Kind::pulsing, {}}; }
        bool operator==(const Look& o) const { return kind == o.kind && (kind != Kind::steady || colour == o.colour); }
    };
    static QColor systemRed() { return QColor(0xff, 0x3b, 0x30); }
    static QColor systemOrange() { return QColor(0xff, 0x95, 0x00); }
    // The pulse: full to 15 % opacity and back every 1.4 s, shown in this
    // many opacity steps (full, three quarters, half, a quarter), so the
    // icon is sent again only when the step changes. A tray host takes each
    // step as a new picture, which the running copy draws and sends, and the
    // tray redraws, for as long as it records: about four a second still
    // reads as a pulse on an icon this small, at half the cost of a finer
    // fade. The dot asks the AnimationClock, which the level meters share,
    // for the moment its step next changes: alone it wakes only then; with a
    // meter that moves, it changes on the meter's tick.
    static constexpr int halfPeriodMs = 700;
    static constexpr double lowest = 0.15;
    static constexpr int levels = 4;

    explicit RecordingDot(QObject* parent = nullptr);

    // The tray icon without a dot.
    void setBaseIcon(const QIcon& icon);
    // Called with the icon to show whenever it changes.
    std::function<void(const QIcon&)> onIcon;

    void show(const Look& look);
    // Whether anybody shows the icon (true at first). While nobody does, the
    // pulse neither ticks nor draws; shown again, it goes on in step.
    void setShown(bool shown);
    const Look& look() const { return look_; }
    bool isHidden() const { return look_.kind == Kind::hidden; }
    bool hasPulse() const;
    // The dot's opacity now (1 unless pulsing).
    double opacity() const;
    // The opacity a pulse has `ms` after it started (ease in and out).
    static double pulseOpacity(qint64 ms);
    // How long after `ms` into a pulse its step (the opacity rounded to one
    // of the steps) changes.
    static int msToNextStep(qint64 ms);

    // The icon to show now. Each opacity step of a look is drawn once and
    // kept until the look or the base icon changes.
    QIcon icon() const;
    // The dot's place in a square icon of `side`: lower right, 7/22 of it.
    static QRectF dotRect(qreal side);
    QImage render(int side, double opacity) const;

private:
    void publish();
    void runPulse(bool wanted);
    int level() const;

    Look look_;
    QIcon base_;
    QElapsedTimer clock_;
    int lastLevel_ = -1;
    bool shown_ = true;
    mutable std::array<QIcon, levels + 1> drawn_;
};

}  // namespace scribwell
