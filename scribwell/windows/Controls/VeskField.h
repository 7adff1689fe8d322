#pragma once
// A text field on a rounded fill, its text inset 10 from the sides and
// centred vertically; `VeskSecureField` hides what is typed.
#include <QLineEdit>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskField : public QLineEdit {
    Q_OBJECT
public:
    explicit VeskField(QWidget* parent = nullptr);

    // Where the text goes in `bounds`: inset 10 horizontally, one line of
    // the font centred vertically; a wrapping field is inset 10 × 7.
    static QRectF textRect(const QRectF& bounds, const QFont& font, bool wraps = false);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeText();

    FocusRing focusRing_;
};

class VeskSecureField : public VeskField {
    Q_OBJECT
public:
    explicit VeskSecureField(QWidget* parent = nullptr);
};

}  // namespace scribwell
