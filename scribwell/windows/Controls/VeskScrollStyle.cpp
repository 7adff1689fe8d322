/*
 * Replaces the geometry, hit testing and drawing of scroll bars and hands other controls to the
 * base style. subControlRect is the one source of geometry: the hit test and the drawing both ask
 * it for the thumb, so what is seen and what can be grabbed move together. One style object serves
 * the bars of every area passed to apply.
 */
#include "scribwell/windows/Controls/VeskScrollStyle.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include "scribwell/windows/Controls/Brand.h"

namespace scribwell {

// Giving the style's name makes QProxyStyle create a base of its own; given the application's
// style object, it would take ownership of it.
VeskScrollStyle::VeskScrollStyle() : QProxyStyle(QApplication::style() ? QApplication::style()->name() : QString()) {}

void VeskScrollStyle::apply(QAbstractScrollArea* area) {
    // Made on the first call, so the QApplication must exist by then. setStyle does not take
    // ownership, so the object is kept for the life of the process and outlives the bars that use
    // it.
    static VeskScrollStyle* style = new VeskScrollStyle;
    area->verticalScrollBar()->setStyle(style);
    area->horizontalScrollBar()->setStyle(style);
}

int VeskScrollStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent) return extent;
    if (metric == PM_ScrollBarSliderMin) return minimumThumb;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect VeskScrollStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const {
    auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::subControlRect(control, option, sub, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRect groove = bar->rect;
    const int length = horizontal ? groove.width() : groove.height();
    const int range = bar->maximum - bar->minimum;
    // The thumb takes the page's share of the whole: with a groove of 200, a range of 300 and a
    // page of 100 it is 200 * 100 / 400 = 50. A range of 1900 would give 10, raised to 28. The
    // product is taken in 64 bits because length times page can overflow an int.
    int thumb = range <= 0 ? length
                           : std::max(minimumThumb, static_cast<int>(static_cast<qint64>(length) * bar->pageStep /
                                                                     std::max(1, range + bar->pageStep)));
    // This comes after the minimum, so a groove shorter than 28 gets a thumb of its own length and
    // the travel below is not negative.
    thumb = std::min(thumb, length);
    // In the first example the travel is 150, so position 150 of 0 to 300 starts the thumb at 75,
    // and the page areas are 0 to 75 and 125 to 200.
    int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
    auto along = [&](int from, int size) {
        return horizontal ? QRect(groove.x() + from, groove.y(), size, groove.height())
                          : QRect(groove.x(), groove.y() + from, groove.width(), size);
    };
    switch (sub) {
    case SC_ScrollBarGroove: return groove;
    case SC_ScrollBarSlider: return along(start, thumb);
    case SC_ScrollBarSubPage: return along(0, start);
    case SC_ScrollBarAddPage: return along(start + thumb, length - start - thumb);
    default: return {};  // no arrows, no first and last buttons
    }
}

QStyle::SubControl VeskScrollStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                          const QPoint& at, const QWidget* widget) const {
    if (control != CC_ScrollBar) return QProxyStyle::hitTestComplexControl(control, option, at, widget);
    for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
        if (subControlRect(control, option, sub, widget).contains(at)) return sub;
    return SC_None;
}

void VeskScrollStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                         const QWidget* widget) const {
    auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    // With nothing to scroll the bar stays blank, though it keeps its room.
    if (bar->maximum <= bar->minimum) return;
    QRectF thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
    // A vertical bar 10 wide shows a thumb 5 wide. The hit test uses the untrimmed rectangle, so
    // the margin can be grabbed too.
    thumb = bar->orientation == Qt::Horizontal ? thumb.adjusted(2, 3, -2, -2) : thumb.adjusted(3, 2, -2, -2);
    QColor colour = Brand::trackOff.on(widget);
    if (!(bar->state & State_MouseOver) && !(bar->activeSubControls & SC_ScrollBarSlider)) colour.setAlphaF(0.75);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    qreal radius = std::min(thumb.width(), thumb.height()) / 2;
    path.addRoundedRect(thumb, radius, radius);
    painter->fillPath(path, colour);
    painter->restore();
}

}  // namespace scribwell
