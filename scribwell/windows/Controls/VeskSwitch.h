#pragma once
// A bare on/off switch at the end of a settings row.
#include <QAbstractButton>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VeskSwitch(QWidget* parent = nullptr);

    // Sets the state without sending the action.
    void setOn(bool on);
    bool isOn() const { return isChecked(); }

    QSize sizeHint() const override { return {32, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

public Q_SLOTS:
    // Flips the switch and sends its action exactly as a click would, so a
    // label beside it can act for it. Nothing when disabled.
    void toggleFromItsLabel();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing focusRing_;
};

}  // namespace scribwell
