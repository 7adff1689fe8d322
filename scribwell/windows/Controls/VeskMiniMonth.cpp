/*
 * Draws a month as a fixed grid of 42 days and turns clicks and keys into a chosen day or another
 * month. The chosen day and the month on show are separate state: paging changes only the month,
 * while choosing a day also brings its month into view. Painting and hit testing use the same
 * rectangles and the same first day, so a press lands on the day drawn there. Picks by mouse or
 * arrow key end in the same call, which emits the signal; setting the date from code stays silent.
 */
#include "scribwell/windows/Controls/VeskMiniMonth.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"

namespace scribwell {

VeskMiniMonth::VeskMiniMonth(QWidget* parent) : QWidget(parent) {
    // Tab brings the focus here; a click picks a day without taking it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    date_ = QDate::currentDate();
    month_ = QDate(date_.year(), date_.month(), 1);
}

// With the present constants this is 190 × 206, including a spare 8 across and 4 below the grid.
QSize VeskMiniMonth::sizeHint() const { return {7 * cell + 8, titleHeight + weekdayHeight + 6 * cell + 4}; }

void VeskMiniMonth::setFirstDayOfWeek(int day) {
    // The weekday arithmetic below relies on a value from 1 to 7.
    firstDay_ = std::clamp(day, 1, 7);
    update();
}

void VeskMiniMonth::setDate(const QDate& date) {
    // An invalid date is ignored, so the chosen day stays a real one and the arrow keys have
    // something to count from.
    if (!date.isValid()) return;
    date_ = date;
    showMonth(date);
}

void VeskMiniMonth::showMonth(const QDate& anyDayOfIt) {
    if (!anyDayOfIt.isValid()) return;
    month_ = QDate(anyDayOfIt.year(), anyDayOfIt.month(), 1);
    update();
}

// Goes back from the 1st to the start of its week; adding 7 keeps the remainder from going
// negative. If the 1st is a Wednesday (3), a Monday start goes back 2 days and a Sunday start (3 -
// 7 + 7) goes back 3.
QDate VeskMiniMonth::firstShownDay() const { return month_.addDays(-((month_.dayOfWeek() - firstDay_ + 7) % 7)); }

// Centres the seven columns; a widget narrower than 182 starts them at 0 and lets the right side
// be cut.
qreal VeskMiniMonth::left() const { return std::max<qreal>(0, (width() - 7.0 * cell) / 2); }

QRectF VeskMiniMonth::dayRect(int index) const {
    return QRectF(left() + (index % 7) * cell, titleHeight + weekdayHeight + (index / 7) * cell, cell, cell);
}

QRectF VeskMiniMonth::earlierRect() const { return QRectF(left() + 7 * cell - 2 * cell, 2, cell, titleHeight - 4); }
QRectF VeskMiniMonth::laterRect() const { return QRectF(left() + 7 * cell - cell, 2, cell, titleHeight - 4); }

// The date is stored before the signal goes out, so a listener that asks for it gets the new day.
// Picking the day already chosen emits again.
void VeskMiniMonth::pick(const QDate& day) {
    if (!day.isValid()) return;
    setDate(day);
    Q_EMIT datePicked(day);
}

void VeskMiniMonth::moveMonths(int months) { showMonth(month_.addMonths(months)); }

void VeskMiniMonth::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal x0 = left();

    QFont titleFont = Fonts::system(13, QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(Brand::ink.on(this));
    QString title = monthTitle ? monthTitle(month_) : QLocale().standaloneMonthName(month_.month()) + QStringLiteral(" ") +
                                                          QString::number(month_.year());
    // The title has the first five columns, less an indent of 6, since the arrows take the last
    // two.
    painter.drawText(QRectF(x0 + 6, 0, 5 * cell - 6, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(titleFont).elidedText(title, Qt::ElideRight, 5 * cell - 6));
    for (auto [rect, symbol] : {std::pair{earlierRect(), QStringLiteral("chevron.left")},
                                std::pair{laterRect(), QStringLiteral("chevron.right")}}) {
        qreal side = 12;
        QImage arrow = Symbols::tinted(Symbols::image(symbol, side, devicePixelRatioF()), Brand::sub.on(this));
        painter.drawImage(QPointF(rect.center().x() - side / 2, rect.center().y() - side / 2), arrow);
    }

    QFont small = Fonts::system(10, QFont::Medium);
    painter.setFont(small);
    painter.setPen(Brand::faint.on(this));
    for (int k = 0; k < 7; ++k) {
        // Wraps round the week: with a first day of 7, the columns run 7, 1, 2 and on to 6.
        int dayOfWeek = (firstDay_ - 1 + k) % 7 + 1;
        QString name = weekdayName ? weekdayName(dayOfWeek) : QLocale().dayName(dayOfWeek, QLocale::NarrowFormat);
        painter.drawText(QRectF(x0 + k * cell, titleHeight, cell, weekdayHeight), Qt::AlignCenter, name);
    }

    QDate first = firstShownDay(), today = QDate::currentDate();
    // Six weeks suffice for any month: at most 6 days come before the 1st, and 6 + 31 is 37.
    for (int i = 0; i < 42; ++i) {
        QDate day = first.addDays(i);
        QRectF r = dayRect(i);
        bool chosen = day == date_, inMonth = day.month() == month_.month();
        QFont font = Fonts::system(12, day == today ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        if (chosen) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Brand::primary.on(this));
            painter.drawEllipse(r.center(), cell / 2.0 - 2, cell / 2.0 - 2);
            painter.setPen(Brand::onPrimary.on(this));
        } else {
            painter.setPen((inMonth ? Brand::ink : Brand::faint).on(this));
        }
        painter.drawText(r, Qt::AlignCenter, QString::number(day.day()));
    }
    focusRing_.paint(painter, this, 8);
}

void VeskMiniMonth::mousePressEvent(QMouseEvent* event) {
    QPointF at = event->position();
    if (earlierRect().contains(at)) return moveMonths(-1);
    if (laterRect().contains(at)) return moveMonths(1);
    // A press outside the arrows and the grid does nothing; a grey day of a neighbouring month can
    // be picked and turns the page to it.
    for (int i = 0; i < 42; ++i)
        if (dayRect(i).contains(at)) return pick(firstShownDay().addDays(i));
}

void VeskMiniMonth::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -7; break;
    case Qt::Key_Down: step = 7; break;
    case Qt::Key_PageUp: moveMonths(-1); return;
    case Qt::Key_PageDown: moveMonths(1); return;
    default: QWidget::keyPressEvent(event); return;
    }
    // Steps count from the chosen day, not the month on show, so an arrow key after paging returns
    // to the chosen day's surroundings.
    pick(date_.addDays(step));
}

void VeskMiniMonth::focusInEvent(QFocusEvent* event) {
    focusRing_.focusIn(event);
    QWidget::focusInEvent(event);
}

void VeskMiniMonth::focusOutEvent(QFocusEvent* event) {
    focusRing_.focusOut();
    QWidget::focusOutEvent(event);
}

}  // namespace scribwell
