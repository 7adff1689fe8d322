#pragma once
// Controls draw their focus ring only when the keyboard moved the focus to
// them, not after a click or when a window opens.
#include <QFocusEvent>

namespace scribwell {

class FocusRing {
public:
    void focusIn(const QFocusEvent* event) {
        visible_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    }
    void focusOut() { visible_ = false; }
    bool visible() const { return visible_; }

private:
    bool visible_ = false;
};

}  // namespace scribwell
