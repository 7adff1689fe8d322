/*
 * Draws a push button with an optional picture and title, and works out its size from the same
 * measurements. Setters that change the extent go through refit, which asks for both a new layout
 * and a repaint; those that change only the look just repaint. layoutIn is the centre: it decides
 * for a given size whether the title is whole, wrapped, elided or left out, and paintEvent,
 * heightForWidth and titleCut all follow its answer. Colours are looked up at each paint from the
 * kind and the enabled, pressed, hovered and chosen states.
 */
#include "scribwell/windows/Controls/VeskButton.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>
#include <cmath>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"

namespace scribwell {

const VeskButton::Metrics& VeskButton::metrics(Size size) {
    static const Metrics small{28, 12, 13, 8, 20, 10};
    static const Metrics regular{34, 13, 14, 10, 28, 14};
    static const Metrics large{44, 14, 15, 12, 36, 18};
    switch (size) {
    case Size::small: return small;
    case Size::large: return large;
    case Size::regular: break;
    }
    return regular;
}

VeskButton::VeskButton(const QString& title, Kind kind, Size size, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), size_(size) {
    setText(title);
    setFont(Fonts::system(metrics(size).fontSize, QFont::Medium));
    // The button takes focus by the Tab key but not by a click, so pressing it leaves the focus
    // where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void VeskButton::setKind(Kind kind) {
    kind_ = kind;
    update();
}

void VeskButton::setSize(Size size) {
    size_ = size;
    setFont(Fonts::system(metrics(size).fontSize, QFont::Medium));
    refit();
}

void VeskButton::setControlSize(ControlSize controlSize) {
    switch (controlSize) {
    // There is no size below small, so mini shares it.
    case ControlSize::mini:
    case ControlSize::small: setSize(Size::small); break;
    case ControlSize::large: setSize(Size::large); break;
    case ControlSize::regular: setSize(Size::regular); break;
    }
}

void VeskButton::setChosen(bool chosen) {
    // Only the ghost kind reads this, for its background; the size is not affected, so a repaint
    // is enough.
    chosen_ = chosen;
    update();
}

void VeskButton::setLeadingContent(bool leading) {
    leadingContent_ = leading;
    refit();
}

void VeskButton::setPill(bool pill) {
    pill_ = pill;
    update();
}

void VeskButton::setPictureSide(std::optional<qreal> side) {
    pictureSide_ = side;
    refit();
}

void VeskButton::setImageOnly(bool imageOnly) {
    // Without this return, a repeated call with false could clear a tip the owner had set to the
    // same words as the title.
    if (imageOnly == imageOnly_) return;
    imageOnly_ = imageOnly;
    // The title it no longer shows is its tip; a tip of the owner's stays.
    if (imageOnly && toolTip().isEmpty())
        setToolTip(text());
    else if (!imageOnly && toolTip() == text())
        setToolTip(QString());
    refit();
}

void VeskButton::setWrapsTitle(bool wraps) {
    wrapsTitle_ = wraps;
    QSizePolicy policy = sizePolicy();
    // Two lines make it taller than its one-line height.
    policy.setVerticalPolicy(wraps ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    setSizePolicy(policy);
    refit();
}

void VeskButton::setTitle(const QString& title) {
    // The comparison must come before setText: a tip equal to the old title follows the new one,
    // and any other tip is the owner's and stays.
    if (imageOnly_ && toolTip() == text()) setToolTip(title);
    setText(title);
    refit();
}

void VeskButton::setPicture(const QImage& picture) {
    picture_ = picture;
    // Clearing the name makes paintEvent draw this picture instead of rendering a symbol.
    symbol_.clear();
    refit();
}

void VeskButton::setSymbol(const QString& name) {
    symbol_ = name;
    // This copy at 24 gives the proportions and tells whether there is a picture at all;
    // paintEvent renders the symbol again at the size it needs. An unknown name gives a null image
    // and so no picture.
    picture_ = name.isEmpty() ? QImage() : Symbols::image(name, 24);
    refit();
}

bool VeskButton::hasPicture() const { return !picture_.isNull() && picture_.height() > 0; }

void VeskButton::show(const QString& title, const std::optional<QString>& symbol, const std::optional<Kind>& kind) {
    if (imageOnly_ && toolTip() == text()) setToolTip(title);
    setText(title);
    // No symbol removes the present picture, whereas no kind leaves the present kind as it is.
    setSymbol(symbol.value_or(QString()));
    if (kind) kind_ = *kind;
    refit();
}

QImage VeskButton::tinted(const QImage& image, const QColor& colour) { return Symbols::tinted(image, colour); }

void VeskButton::refit() {
    updateGeometry();
    update();
}

bool VeskButton::titleShown() const { return !text().isEmpty() && !imageOnly_; }

qreal VeskButton::titleWidth() const { return titleShown() ? QFontMetricsF(font()).horizontalAdvance(text()) : 0; }

QSizeF VeskButton::pictureSize() const {
    if (!hasPicture()) return {};
    qreal side = pictureSide_.value_or(metrics(size_).pictureSide);
    // The height is fixed and the width follows the proportions: a 48 by 24 picture at a side of
    // 14 becomes 28 wide. hasPicture has already ruled out a height of 0.
    return {side * picture_.width() / picture_.height(), side};
}

qreal VeskButton::radius() const { return pill_ ? height() / 2.0 : metrics(size_).radius; }

QSize VeskButton::sizeHint() const {
    const Metrics& m = metrics(size_);
    // Without a visible title the button is a square as wide as it is high.
    if (!titleShown()) return {m.height, m.height};
    return titledSizeHint();
}

QSize VeskButton::titledSizeHint() const {
    const Metrics& m = metrics(size_);
    // Unlike sizeHint this does not ask imageOnly_, so it gives the width the button would want
    // with its title even while the title is hidden.
    if (text().isEmpty()) return {m.height, m.height};
    qreal picture = hasPicture() ? (leadingContent_ ? pictureColumn : pictureSize().width()) : 0;
    qreal gap = hasPicture() ? pictureGap : 0;
    const qreal title = QFontMetricsF(font()).horizontalAdvance(text());
    int width = static_cast<int>(std::ceil(title + picture + gap)) + m.padding;
    return {width, m.height};
}

QSize VeskButton::minimumSizeHint() const {
    const Metrics& m = metrics(size_);
    // A button that does not wrap may be squeezed down to a square, and its title is then cut or
    // left out. One that wraps asks for enough width to show its two most even lines whole; a
    // title of one word has no such lines.
    if (!wrapsTitle_ || !titleShown()) return {m.height, m.height};
    QStringList lines = twoLines(std::nullopt);
    if (lines.isEmpty()) return {m.height, m.height};
    const QFontMetricsF fm(font());
    const qreal longer = std::max(fm.horizontalAdvance(lines[0]), fm.horizontalAdvance(lines[1]));
    qreal picture = hasPicture() ? (leadingContent_ ? pictureColumn : pictureSize().width()) + pictureGap : 0;
    return {static_cast<int>(std::ceil(longer + picture)) + m.padding, m.height};
}

bool VeskButton::hasHeightForWidth() const { return wrapsTitle_ && titleShown(); }

int VeskButton::heightForWidth(int width) const {
    const Metrics& m = metrics(size_);
    // Only the number of lines is used from this layout, and that depends on the width, so the
    // one-line height will do.
    const Layout layout = layoutIn(QSizeF(width, m.height));
    if (layout.lines.size() < 2) return m.height;
    // Two lines keep 4 above and below them.
    return std::max(m.height, static_cast<int>(2 * lineHeight()) + 2 * twoLineInset);
}

qreal VeskButton::lineHeight() const { return std::ceil(QFontMetricsF(font()).height()); }

QStringList VeskButton::twoLines(std::optional<qreal> room) const {
    const QString title = text();
    const QFontMetricsF fm(font());
    QStringList best;
    qreal bestLonger = 0;
    // Tries every space as the break. "one two three" gives "one" with "two three", then "one two"
    // with "three"; if their longer lines measure 90 and 70, the second split wins. A title
    // without a space gives an empty list, as does one where no split fits `room`.
    for (qsizetype at = title.indexOf(QLatin1Char(' ')); at > 0; at = title.indexOf(QLatin1Char(' '), at + 1)) {
        const QString first = title.left(at).trimmed(), second = title.mid(at + 1).trimmed();
        if (first.isEmpty() || second.isEmpty()) continue;
        const qreal longer = std::max(fm.horizontalAdvance(first), fm.horizontalAdvance(second));
        if (room && longer > *room) continue;
        // The shorter longer line; of two alike, the fuller first line.
        if (best.isEmpty() || longer <= bestLonger) {
            best = {first, second};
            bestLonger = longer;
        }
    }
    return best;
}

// No colour means that no background is painted, as for a ghost button that is disabled or at
// rest.
std::optional<QColor> VeskButton::backgroundColour() const {
    bool pressed = isDown();
    const BrandColour* colour = nullptr;
    switch (kind_) {
    case Kind::primary:
        colour = !isEnabled() ? &Brand::well : (pressed || hovering_) ? &Brand::primaryHover : &Brand::primary;
        break;
    case Kind::secondary:
        colour = !isEnabled() ? &Brand::well : (pressed || hovering_) ? &Brand::fillHover : &Brand::fill;
        break;
    case Kind::ghost:
        if (!isEnabled()) return std::nullopt;
        if (pressed || chosen_) colour = &Brand::fillHover;
        else if (hovering_) colour = &Brand::fill;
        else return std::nullopt;
        break;
    case Kind::recording:
        colour = !isEnabled() ? &Brand::well
                 : (pressed || hovering_) ? &Brand::recordingHover
                                          : &Brand::recordingFill;
        break;
    }
    // Every kind has either set a colour or returned by now, so the pointer is not null. A new
    // kind needs its own case above.
    return colour->on(this);
}

QColor VeskButton::foregroundColour() const {
    // Disabled comes before the kind, so all kinds share the faint colour then.
    if (!isEnabled()) return Brand::faint.on(this);
    switch (kind_) {
    case Kind::primary: return Brand::onPrimary.on(this);
    case Kind::recording: return QColor(Qt::white);
    case Kind::secondary:
    case Kind::ghost: break;
    }
    return Brand::ink.on(this);
}

VeskButton::Layout VeskButton::layoutIn(const QSizeF& bounds) const {
    const Metrics& m = metrics(size_);
    Layout layout;
    QSizeF picture = pictureSize();
    bool shown = titleShown();
    qreal column = hasPicture() ? (leadingContent_ ? pictureColumn : picture.width()) : 0;
    qreal gap = hasPicture() && shown ? pictureGap : 0;
    // The room may be negative on a very narrow button. The title is then left out altogether and
    // the picture is placed alone.
    qreal room = bounds.width() - m.padding - column - gap;
    const qreal wanted = titleWidth();
    // A title that would be cut takes some of the padding first, down to 8
    // on each side; the desktop's font may be wider than the one the
    // metrics were made for. A title that may wrap takes a second line
    // before that.
    if (shown && room >= 0 && wanted > room && wrapsTitle_) {
        layout.lines = twoLines(room);
        // The second try leaves 8 on each side in place of the full padding. If no split fits that
        // either, the title falls back to a single line.
        if (layout.lines.isEmpty()) layout.lines = twoLines(bounds.width() - 16 - column - gap);
    }
    qreal title = 0;
    if (layout.lines.size() == 2) {
        const QFontMetricsF fm(font());
        title = std::max(fm.horizontalAdvance(layout.lines[0]), fm.horizontalAdvance(layout.lines[1]));
    } else {
        // For example, with no picture, a width of 100 and a padding of 28, the room is 72. A
        // title of 80 gets its 80 out of the 84 that remain with 8 on each side and stays whole;
        // one of 90 gets 84 and is elided.
        if (room >= 0 && wanted > room) room = std::min(wanted, bounds.width() - 16 - column - gap);
        title = shown && room >= 0 ? std::min(wanted, room) : 0;
        if (shown && room >= 0)
            layout.lines = {title + 0.5 < wanted ? QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, title + 0.5)
                                                  : text()};
    }
    layout.showsTitle = shown && room >= 0;
    // Leading content starts at a fixed inset. Otherwise picture, gap and title are centred as one
    // block: a title of 80 alone in a width of 100 starts at 10.
    qreal x = leadingContent_ ? m.leadingInset : (bounds.width() - (column + gap + title)) / 2;
    if (hasPicture()) {
        layout.showsPicture = true;
        // The picture is centred within its column. With leading content that column has a fixed
        // width, so titles in a stack of such buttons of one size start at the same x whatever
        // their pictures' proportions.
        layout.picture = QRectF(x + (column - picture.width()) / 2, (bounds.height() - picture.height()) / 2,
                                picture.width(), picture.height());
    }
    if (layout.showsTitle) {
        const qreal height = lineHeight() * layout.lines.size();
        layout.title = QRectF(x + column + gap, (bounds.height() - height) / 2, title, height);
    } else {
        layout.lines.clear();
    }
    return layout;
}

void VeskButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius(), radius());
    if (auto background = backgroundColour()) painter.fillPath(shape, *background);
    QColor foreground = foregroundColour();
    Layout layout = layoutIn(bounds.size());
    if (layout.showsPicture) {
        qreal dpr = devicePixelRatioF();
        // A symbol is rendered at its drawn height and the screen's pixel ratio, so it stays
        // sharp; a picture given by the owner is scaled instead.
        QImage image = !symbol_.isEmpty() ? Symbols::image(symbol_, layout.picture.height(), dpr) : picture_;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(layout.picture, tinted(image, foreground));
    }
    if (layout.showsTitle) {
        painter.setFont(font());
        painter.setPen(foreground);
        // Two lines share the title's side: the leading one, or the middle.
        const Qt::Alignment side = leadingContent_ ? Qt::AlignLeft : Qt::AlignHCenter;
        QRectF line = layout.title;
        line.setHeight(lineHeight());
        for (const QString& shown : layout.lines) {
            // The extra half pixel is the same allowance as in layoutIn, so that rounding does not
            // elide a line that was measured to fit.
            QString fitted = QFontMetricsF(font()).elidedText(shown, Qt::ElideRight, line.width() + 0.5);
            painter.drawText(line, side | Qt::AlignVCenter | Qt::TextSingleLine, fitted);
            line.translate(0, line.height());
        }
    }
    focusRing_.paint(painter, this, std::max<qreal>(0, radius() - 1));
}

bool VeskButton::titleCut() const {
    const Layout layout = layoutIn(QSizeF(rect().size()));
    // A title hidden by imageOnly_ does not count as cut, but one that found no room does.
    if (!titleShown()) return false;
    if (!layout.showsTitle) return true;
    // Two lines are each whole; one line may be cut.
    return layout.lines.size() == 1 && layout.lines.front() != text();
}

bool VeskButton::event(QEvent* event) {
    // A tip set on the button comes first. Otherwise the whole title appears as the tip, and only
    // while it is cut at the present width, so nothing has to be updated on resize.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && titleCut()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QAbstractButton::event(event);
}

void VeskButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void VeskButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void VeskButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    // The size hints measure the title in the current font, so the layout has to ask for them
    // again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QAbstractButton::changeEvent(event);
}

void VeskButton::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QAbstractButton::focusInEvent(event);
}

void VeskButton::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QAbstractButton::focusOutEvent(event);
}

}  // namespace scribwell
