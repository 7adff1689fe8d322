#pragma once
// The mouse wheel over a control that holds a value (a pop-up, a slider)
// scrolls the page the control sits on and leaves the value alone, unless
// the user clicked the control and it still has the focus. A wheel turned
// to read a settings page never changes a setting on the way.
#include <QObject>

class QWidget;

namespace scribwell {

class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Guards `control` for as long as it lives, and lets a click give it the
    // focus (a click is what lets the wheel in). The shared controls install
    // theirs when they are made.
    static void install(QWidget* control);
    // Whether a wheel turn over `control` would reach it now.
    static bool takesWheel(const QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QWidget* control);

    QWidget* control_;
    bool clicked_ = false;  // the focus came from a click
};

}  // namespace scribwell
