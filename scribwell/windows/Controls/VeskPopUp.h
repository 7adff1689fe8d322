#pragma once
// A pop-up button: the chosen item's title on a rounded fill, with a chevron.
#include <QComboBox>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskPopUp : public QComboBox {
    Q_OBJECT
public:
    explicit VeskPopUp(QWidget* parent = nullptr);

    // Small control size: height 28, radius 8 and a 12-pixel title (else 30,
    // 10 and 13).
    void setSmall(bool small);
    bool isSmall() const { return small_; }

    // Where the title is drawn in bounds of `size` (width never negative).
    QRectF titleRect(const QSizeF& size) const;
    // The chosen item's title is cut with an ellipsis at the present width;
    // then, without a tool tip of its own, the pop-up shows the whole title
    // as its tip.
    bool titleCut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool small_ = false;

    FocusRing focusRing_;
};

}  // namespace scribwell
