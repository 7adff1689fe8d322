#pragma once
// A labelled on/off row: the title on the left, a small switch at the right.
#include <QAbstractButton>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int trackWidth = 32;
    static constexpr int trackHeight = 18;
    static constexpr int knob = 14;
    static constexpr int titleGap = 12;
    static constexpr int rowHeight = 28;

    explicit VeskToggle(const QString& title = QString(), QWidget* parent = nullptr);

    // Sets the state without sending the action.
    void setOn(bool on);
    bool isOn() const { return isChecked(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing focusRing_;
};

// Draws the switch track and knob of the toggle and the bare switch.
void paintSwitch(class QPainter& painter, const QRectF& track, bool on, const QColor& trackColour);

}  // namespace scribwell
