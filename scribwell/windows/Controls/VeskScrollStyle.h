#pragma once
// Slim scroll bars for the application's own lists: no arrows, a thin
// rounded thumb in the look's track colour on a clear groove.
#include <QProxyStyle>

class QAbstractScrollArea;

namespace scribwell {

class VeskScrollStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int extent = 10;
    static constexpr int minimumThumb = 28;

    // Gives both scroll bars of `area` the slim look.
    static void apply(QAbstractScrollArea* area);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& at,
                                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    VeskScrollStyle();
};

}  // namespace scribwell
