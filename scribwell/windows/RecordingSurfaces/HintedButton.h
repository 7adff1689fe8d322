#pragma once
// A borderless picture button that tells its owner when the pointer enters
// and leaves it (the recording pill shows a hint then).
#include <QAbstractButton>
#include <QImage>
#include <functional>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

class HintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HintedButton(QWidget* parent = nullptr);

    std::function<void(bool inside)> onPointer;

    // A black-on-clear picture, drawn centred at its own size in the tint.
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    void setTint(const Tone& tint);
    const Tone& tint() const { return tint_; }
    void setFixedButtonSize(const QSize& size);
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage picture_;
    Tone tint_{Brand::ink};
    QSize size_{30, 26};
    bool hovering_ = false;
};

}  // namespace scribwell
