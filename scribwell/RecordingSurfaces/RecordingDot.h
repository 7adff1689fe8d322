#pragma once
// The coloured dot drawn into the tray icon while a recording runs: a red
// dot whose opacity pulses while recording, a steady dot of a given colour
// (paused, or when animation is unwanted), nothing otherwise. The tray has
// no views to lay over its icon, so the dot is painted into the icon itself.
#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <functional>

class QTimer;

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
    // The pulse: full to 15 % opacity and back every 1.4 s.
    static constexpr int halfPeriodMs = 700;
    static constexpr double lowest = 0.15;

    explicit RecordingDot(QObject* parent = nullptr);

    // The tray icon without a dot.
    void setBaseIcon(const QIcon& icon);
    // Called with the icon to show whenever it changes.
    std::function<void(const QIcon&)> onIcon;

    void show(const Look& look);
    const Look& look() const { return look_; }
    bool isHidden() const { return look_.kind == Kind::hidden; }
    bool hasPulse() const { return pulse_ != nullptr; }
    // The dot's opacity now (1 unless pulsing).
    double opacity() const;
    // The opacity a pulse has `ms` after it started (ease in and out).
    static double pulseOpacity(qint64 ms);

    QIcon icon() const;
    // The dot's place in a square icon of `side`: lower right, 7/22 of it.
    static QRectF dotRect(qreal side);
    QImage render(int side, double opacity) const;

private:
    void publish();

    Look look_;
    QIcon base_;
    QTimer* pulse_ = nullptr;
    QElapsedTimer clock_;
    int lastLevel_ = -1;
};

}  // namespace scribwell
