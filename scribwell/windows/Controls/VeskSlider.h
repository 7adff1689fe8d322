#pragma once
// A horizontal slider drawn as a thin track with the value's share in ink
// and a round knob.
#include <QSlider>
#include <optional>

namespace scribwell {

class VeskSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int knob = 12;

    explicit VeskSlider(QWidget* parent = nullptr);

    // The filled share of the track: (value − minimum) / (maximum −
    // minimum); none when the range is empty (only the track is drawn).
    std::optional<double> progress() const;
    // The knob's centre x for the current value in a slider `width` wide.
    qreal knobCentre(qreal width) const;

    QSize sizeHint() const override { return {160, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void moveTo(qreal x);
};

}  // namespace scribwell
