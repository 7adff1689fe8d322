#pragma once
// A plain rounded surface: a fill, a corner radius and an optional border.
#include <QWidget>
#include <optional>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

class VeskSurface : public QWidget {
    Q_OBJECT
public:
    VeskSurface(const Tone& fill, qreal radius, const std::optional<Tone>& border = std::nullopt,
                QWidget* parent = nullptr);

    Tone fill() const { return fill_; }
    void setFill(const Tone& fill);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    std::optional<Tone> border() const { return border_; }
    void setBorder(const std::optional<Tone>& border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tone fill_;
    qreal radius_;
    std::optional<Tone> border_;
};

}  // namespace scribwell
