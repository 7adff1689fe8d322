/*
 * Shows recordings on a day, week or month calendar, with a title bar, a row of weekday labels and
 * a scrolled grid. The view holds the span and an anchor date; every change of them, or of the
 * recordings, goes through `redraw`, which hands span and days to the header and the canvas, sizes
 * the canvas and then rebuilds its buttons. The canvas paints lines, hours and day numbers itself,
 * while recordings are child buttons that it places again on each resize. Painting and placing
 * work out the same cells separately, so their measures must change together.
 */
#include "scribwell/windows/RecordingsWindow/RecordingCalendarView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/Controls/VeskScrollStyle.h"
#include "scribwell/windows/RecordingsWindow/LocalCalendar.h"

namespace scribwell {
namespace chr = std::chrono;
using Span = RecordingCalendarView::Span;

namespace {
// A recording without a title goes by its name.
QString shownTitle(const SessionInventory::Item& item) {
    return QString::fromStdString(item.title.value_or(item.name));
}

// The month has seven columns as well; its six rows are worked out where they are needed.
int columnsOf(Span span) { return span == Span::day ? 1 : 7; }
}  // namespace

// ----- One recording ------------------------------------------------------

CalendarEventButton::CalendarEventButton(SessionInventory::Item item, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)) {
    setToolTip(shownTitle(item_));
    setAccessibleName(shownTitle(item_));
    setObjectName(QStringLiteral("meeting-words"));
    setCursor(Qt::PointingHandCursor);
    // Clicking a recording or pressing Tab doesn't move the keyboard focus to it.
    setFocusPolicy(Qt::NoFocus);
}

void CalendarEventButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(body, Brand::accentSoft.on(this));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(0, 0, 3, height()), 1.5, 1.5);
    painter.fillPath(bar, Brand::accentFill.on(this));
    painter.setFont(Fonts::system(11));
    painter.setPen(Brand::ink.on(this));
    // The title sits in the middle of the top 18 pixels, however tall the button is: at a height
    // of 18 or of 120 its box starts at 2. It begins at 7 to clear the 3 pixel bar, and `width() -
    // 9` leaves 2 free on the right.
    QRectF text(7, (std::min(height(), 18) - 14) / 2.0, width() - 9, 14);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(painter.font()).elidedText(shownTitle(item_), Qt::ElideRight, text.width()));
}

// ----- The grid -------------------------------------------------------------

class RecordingCalendarView::Canvas : public QWidget {
public:
    std::function<void(const SessionInventory::Item&)> onOpen;
    Span span = Span::week;
    std::vector<SystemTime> days;
    std::vector<SessionInventory::Item> items;
    std::vector<CalendarEventButton*> buttons;
    struct Overflow {
        QLabel* label;
        SystemTime day;
        // The position in `days`; in the month grid, `index % 7` is the column and `index / 7` the
        // row.
        int index;
    };
    std::vector<Overflow> overflow;

    // Throws away the buttons and labels and makes new ones from `items` and `days`, so pointers
    // handed out earlier end here. Both lists and `span` must be set before the call.
    void rebuild() {
        for (auto* b : buttons) delete b;
        for (auto& o : overflow) delete o.label;
        buttons.clear();
        overflow.clear();
        const LocalCalendar& calendar = LocalCalendar::current();
        for (size_t i = 0; i < days.size(); ++i) {
            std::vector<const SessionInventory::Item*> ofDay;
            for (const auto& item : items)
                if (item.started && calendar.sameDay(*item.started, days[i])) ofDay.push_back(&item);
            // `sideBySide` relies on this order, and so does the month, which shows the earliest
            // ones. Recordings with equal starts keep the order of `items`.
            std::stable_sort(ofDay.begin(), ofDay.end(), [](auto* a, auto* b) { return *a->started < *b->started; });
            // A month cell has room for two buttons and the rest are counted in a label: five
            // recordings give two buttons and "+3".
            size_t shown = span == Span::month ? std::min<size_t>(ofDay.size(), 2) : ofDay.size();
            for (size_t k = 0; k < shown; ++k) {
                auto* button = new CalendarEventButton(*ofDay[k], this);
                QPointer<Canvas> self(this);
                // `onOpen` is looked up at the click, so it may be set after the buttons were
                // made; while it is empty a click does nothing.
                connect(button, &QAbstractButton::clicked, this, [self, button] {
                    if (self && self->onOpen) self->onOpen(button->item());
                });
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                button->show();
                buttons.push_back(button);
            }
            if (shown < ofDay.size()) {
                auto* label = new QLabel(QStringLiteral("+%1").arg(ofDay.size() - shown), this);
                label->setFont(Fonts::system(10));
                BrandAppearance::tintText(label, Tone(Brand::sub));
                label->show();
                overflow.push_back({label, days[i], static_cast<int>(i)});
            }
        }
        place();
        update();
    }

    // Gives each button and label its frame from the canvas's present size, without creating or
    // deleting anything, so it can run on every resize.
    void place() {
        if (days.empty()) return;
        const LocalCalendar& calendar = LocalCalendar::current();
        const qreal W = width(), H = height();
        // How many buttons each month cell has received so far, which is the line the next one
        // goes on.
        std::vector<int> placed(days.size(), 0);
        // Day and week: the buttons of each day column, in start order, with
        // their frames across the whole column.
        std::vector<std::vector<std::pair<CalendarEventButton*, QRectF>>> columns(days.size());
        for (auto* button : buttons) {
            const auto& item = button->item();
            if (!item.started) continue;
            auto found = std::find_if(days.begin(), days.end(), [&](SystemTime d) { return calendar.sameDay(d, *item.started); });
            if (found == days.end()) continue;
            int i = static_cast<int>(found - days.begin());
            if (span == Span::month) {
                int k = placed[i]++;
                // With a 700 by 600 canvas, the second button of cell 9 (column 2, row 1) lands at
                // x 203, y 144 and is 94 wide. The first 24 pixels of a cell are kept for the day
                // number.
                button->setGeometry(QRectF(W / 7 * (i % 7) + 3, H / 6 * (i / 7) + 24 + 20 * k, W / 7 - 6, 18).toRect());
                continue;
            }
            auto slot = RecordingCalendarView::slot(item, calendar);
            if (!slot) continue;
            qreal cw = (W - gutter) / columnsOf(span);
            // The slot is in fractions of a day, so `* 24 * hourHeight` turns it into pixels: 0.5
            // lies twelve hour lines below `topInset`. The height is at least 18, which is what
            // the title needs.
            columns[i].push_back({button, QRectF(gutter + cw * i + 2, topInset + slot->first * 24 * hourHeight, cw - 4,
                                                 std::max(18.0, slot->second * 24 * hourHeight))});
        }
        for (auto& column : columns) sideBySide(column);
        for (auto& o : overflow) {
            o.label->adjustSize();
            // The second button ends at 24 + 20 + 18 = 62, so 66 puts the label just under it.
            o.label->move(QPointF(W / 7 * (o.index % 7) + 6, H / 6 * (o.index / 7) + 66).toPoint());
        }
    }

    // Recordings of one day that overlap on the grid share its column side
    // by side: each group of overlapping buttons is split into as many lanes
    // as it needs at once, and each button takes the first lane free at its
    // top. `frames` come in start order, each the whole column wide.
    static void sideBySide(const std::vector<std::pair<CalendarEventButton*, QRectF>>& frames) {
        constexpr qreal gap = 2;
        size_t first = 0;
        std::vector<qreal> laneEnds;  // the bottom of the last button of each lane
        std::vector<int> lanes(frames.size(), 0);
        qreal groupEnd = 0;
        // Sets the frames of the group from `first` up to `end`. This waits until the group is
        // complete, because the width of a lane depends on how many lanes the group needed in the
        // end. With no frames at all the loop doesn't run, so nothing is divided by zero.
        auto close = [&](size_t end) {
            const auto count = static_cast<qreal>(laneEnds.size());
            for (size_t k = first; k < end; ++k) {
                const QRectF& whole = frames[k].second;
                qreal width = whole.width() / count;
                // The gap is taken off every lane but the last, which reaches the right edge of
                // the column.
                QRectF frame(whole.left() + width * lanes[k], whole.top(),
                             width - (lanes[k] + 1 < count ? gap : 0), whole.height());
                frames[k].first->setGeometry(frame.toRect());
            }
            first = end;
            laneEnds.clear();
        };
        for (size_t k = 0; k < frames.size(); ++k) {
            const QRectF& frame = frames[k].second;
            // A frame that starts exactly where the group ends doesn't overlap it and opens a new
            // group at full width.
            if (k > first && frame.top() >= groupEnd) close(k);
            // For frames 0 to 100, 50 to 150 and 100 to 200, the third belongs to the group, as
            // 100 is above 150, and takes lane 0, which is free from 100. All three get half the
            // column.
            auto free = std::find_if(laneEnds.begin(), laneEnds.end(), [&](qreal end) { return end <= frame.top(); });
            lanes[k] = static_cast<int>(free - laneEnds.begin());
            if (free == laneEnds.end())
                laneEnds.push_back(frame.bottom());
            else
                *free = frame.bottom();
            // The lowest bottom counts, not the latest: a long recording holds the group open past
            // shorter ones that began after it.
            groupEnd = k == first ? frame.bottom() : std::max(groupEnd, frame.bottom());
        }
        // No later frame closes the last group, so it is closed here.
        close(frames.size());
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

    void paintEvent(QPaintEvent*) override {
        if (days.empty()) return;
        QPainter painter(this);
        const qreal W = width(), H = height();
        QColor line = Brand::line.on(this);
        if (span == Span::month) {
            // Only the lines between cells are drawn: six between seven columns and five between
            // six rows.
            for (int k = 1; k <= 6; ++k) painter.fillRect(QRectF(W / 7 * k, 0, 1, H), line);
            for (int r = 1; r <= 5; ++r) painter.fillRect(QRectF(0, H / 6 * r, W, 1), line);
            const LocalCalendar& calendar = LocalCalendar::current();
            // The grid starts with the week of the 1st, so the 1st is in cells 0 to 6 and cell 21
            // is the 16th to the 22nd of the month shown. The first cell may still belong to the
            // month before.
            SystemTime shownMonth = days[std::min<size_t>(21, days.size() - 1)];
            SystemTime now = SystemTime::clock::now();
            painter.setRenderHint(QPainter::Antialiasing);
            for (size_t i = 0; i < days.size() && i < 42; ++i) {
                int column = i % 7, row = static_cast<int>(i / 7);
                bool today = calendar.isToday(days[i], now);
                QFont font = Fonts::system(12, today ? QFont::DemiBold : QFont::Normal);
                painter.setFont(font);
                QString number = QString::number(calendar.dayOfMonth(days[i]));
                QFontMetricsF metrics(font);
                QRectF text(W / 7 * column + 8, H / 6 * row + 5, metrics.horizontalAdvance(number), metrics.height());
                if (today) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(Brand::primary.on(this));
                    // The disc is painted before the number, which would otherwise be covered.
                    painter.drawEllipse(text.center(), 10, 10);
                    painter.setPen(Brand::onPrimary.on(this));
                } else {
                    painter.setPen((calendar.sameMonth(days[i], shownMonth) ? Brand::ink : Brand::faint).on(this));
                }
                painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, number);
            }
            return;
        }
        int columns = columnsOf(span);
        qreal cw = (W - gutter) / columns;
        for (int k = 0; k < columns; ++k) painter.fillRect(QRectF(gutter + cw * k, topInset, 1, H - topInset), line);
        const LocalCalendar& calendar = LocalCalendar::current();
        DateText hours = DateText::formatter("Hm");
        painter.setFont(Fonts::system(11));
        painter.setPen(Brand::sub.on(this));
        QFontMetricsF metrics(painter.font());
        for (int h = 0; h < 24; ++h) {
            qreal y = topInset + hourHeight * h;
            painter.fillRect(QRectF(gutter, y, W - gutter, 1), line);
            // An hour the calendar can't give on that day falls back to the first day's own time.
            SystemTime at = calendar.atHour(days.front(), h).value_or(days.front());
            // The point given to `drawText` is the baseline, so adding the ascent puts the top of
            // the text 7 pixels above the hour line.
            painter.drawText(QPointF(8, y - 7 + metrics.ascent()), QString::fromStdString(hours.string(at)));
        }
    }
};

// ----- Weekday labels -------------------------------------------------------

class RecordingCalendarView::Header : public QWidget {
public:
    Span span = Span::week;
    std::vector<SystemTime> days;
    int columnsWidth = 0;  // the grid's width below (the scroller takes the rest)

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = Brand::line.on(this);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), line);
        if (days.empty()) return;
        int columns = columnsOf(span);
        qreal left = span == Span::month ? 0 : gutter;
        // Columns are measured on the grid's width, not the header's own, so the labels stay over
        // their columns when a scroll bar narrows the grid.
        qreal cw = ((columnsWidth > 0 ? columnsWidth : width()) - left) / columns;
        // In the month one label heads six weeks, so it has only the weekday; day and week add the
        // day number.
        DateText format = DateText::formatter(span == Span::month ? "EEE" : "EEEd");
        const LocalCalendar& calendar = LocalCalendar::current();
        SystemTime now = SystemTime::clock::now();
        // The month hands over up to 42 days, of which the first seven are enough for the weekday
        // names.
        for (int k = 0; k < columns && k < static_cast<int>(days.size()); ++k) {
            bool today = span != Span::month && calendar.isToday(days[k], now);
            QFont font = Fonts::system(12, today ? QFont::DemiBold : QFont::Normal);
            painter.setFont(font);
            painter.setPen((today ? Brand::ink : Brand::sub).on(this));
            QString text = QString::fromStdString(format.string(days[k]));
            QFontMetricsF metrics(font);
            qreal w = metrics.horizontalAdvance(text);
            painter.drawText(QPointF(left + cw * k + (cw - w) / 2, (height() - metrics.height()) / 2 + metrics.ascent()),
                             text);
        }
    }
};

// ----- The view -------------------------------------------------------------

namespace {
// The button shows only a symbol, so the label serves as its tool tip and as its name for screen
// readers.
VeskButton* navButton(const QString& symbol, const QString& label) {
    auto* button = new VeskButton(QString(), VeskButton::Kind::ghost, VeskButton::Size::small);
    button->setImageOnly(true);
    button->setSymbol(symbol);
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}
}  // namespace

RecordingCalendarView::RecordingCalendarView(QWidget* parent) : QWidget(parent), anchor_(SystemTime::clock::now()) {
    title_ = new QLabel;
    title_->setFont(Fonts::system(22, QFont::DemiBold));
    title_->setMinimumWidth(1);
    // The title's own width is ignored, so a long one is cut off instead of widening the window or
    // pushing the buttons out.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    BrandAppearance::tintText(title_, Tone(Brand::ink));
    earlier_ = navButton(QStringLiteral("chevron.left"), localised("Earlier", "Раньше"));
    later_ = navButton(QStringLiteral("chevron.right"), localised("Later", "Позже"));
    today_ = new VeskButton(localised("Today", "Сегодня"), VeskButton::Kind::secondary, VeskButton::Size::small);
    today_->setObjectName(QStringLiteral("calendar.today"));
    connect(earlier_, &QAbstractButton::clicked, this, &RecordingCalendarView::previousClicked);
    connect(later_, &QAbstractButton::clicked, this, &RecordingCalendarView::nextClicked);
    connect(today_, &QAbstractButton::clicked, this, &RecordingCalendarView::todayClicked);

    auto* bar = new QWidget;
    bar->setFixedHeight(titleBarHeight);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 0, 16, 0);
    barRow->setSpacing(8);
    barRow->addWidget(title_, 1);
    barRow->addWidget(earlier_);
    barRow->addWidget(today_);
    barRow->addWidget(later_);

    header_ = new Header;
    header_->setFixedHeight(headerHeight);
    canvas_ = new Canvas;
    QPointer<RecordingCalendarView> self(this);
    // The view's `onOpen` is read at the click, so the owner can set it after construction.
    canvas_->onOpen = [self](const Item& item) {
        if (self && self->onOpen) self->onOpen(item);
    };
    scroll_ = new QScrollArea;
    scroll_->setWidget(canvas_);
    // `fitCanvas` decides the canvas's size; a resizable widget would be stretched by the scroll
    // area instead.
    scroll_->setWidgetResizable(false);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // Has to come after `setWidget`, which switches the widget's background filling on.
    canvas_->setAutoFillBackground(false);
    // The viewport also changes size when the scroll bar comes or goes, and the view gets no
    // resize event of its own for that.
    scroll_->viewport()->installEventFilter(this);
    VeskScrollStyle::apply(scroll_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar);
    column->addWidget(header_);
    column->addWidget(scroll_, 1);
}

RecordingCalendarView::~RecordingCalendarView() = default;

QWidget* RecordingCalendarView::canvas() const { return canvas_; }
QWidget* RecordingCalendarView::header() const { return header_; }

// The buttons belong to the canvas and are deleted at the next rebuild, so don't keep these
// pointers across an update or a change of date.
std::vector<CalendarEventButton*> RecordingCalendarView::buttons() const { return canvas_->buttons; }

std::vector<QLabel*> RecordingCalendarView::overflowLabels() const {
    std::vector<QLabel*> out;
    for (const auto& o : canvas_->overflow) out.push_back(o.label);
    return out;
}

// The days a span shows, in order. The month takes 42 cells from the week of the 1st, enough for
// the worst case: six days of the month before plus 31 make 37.
std::vector<SystemTime> RecordingCalendarView::days(Span span, SystemTime anchor, const LocalCalendar& calendar) {
    SystemTime first;
    int count = 1;
    switch (span) {
    case Span::day: first = calendar.startOfDay(anchor); break;
    case Span::week:
        first = calendar.startOfWeek(anchor).value_or(calendar.startOfDay(anchor));
        count = 7;
        break;
    case Span::month: {
        SystemTime monthStart = calendar.startOfMonth(anchor).value_or(anchor);
        first = calendar.startOfWeek(monthStart).value_or(monthStart);
        count = 42;
        break;
    }
    }
    std::vector<SystemTime> out;
    // Each day is counted by the calendar and not as 24 hours, as days with a clock change are
    // shorter or longer. A day it can't give is left out, so callers mustn't count on the full
    // number.
    for (int n = 0; n < count; ++n)
        if (auto day = calendar.addingDays(first, n)) out.push_back(*day);
    return out;
}

std::string RecordingCalendarView::title(Span span, SystemTime anchor) {
    switch (span) {
    case Span::day: return formatter("dMMMMy").string(anchor);
    case Span::week: {
        auto week = days(Span::week, anchor, LocalCalendar::current());
        if (week.empty()) return {};
        return formatter("dMMM").string(week.front()) + " \u2013 " + formatter("dMMMy").string(week.back());
    }
    case Span::month: return formatter("LLLLy").string(anchor);
    }
    return {};
}

// Where a recording lies in its day, as start and length in fractions of 24 hours: one from 09:00
// lasting 1800 seconds gives 0.375 and about 0.021. Without a start there is no slot.
std::optional<std::pair<double, double>> RecordingCalendarView::slot(const Item& item, const LocalCalendar& calendar) {
    if (!item.started) return std::nullopt;
    double start = chr::duration<double>(*item.started - calendar.startOfDay(*item.started)).count() / 86400;
    // An unknown duration, or one under 20 minutes, is drawn as 20 minutes.
    double length = item.duration && *item.duration > 1200 ? *item.duration / 86400 : 1200.0 / 86400;
    return std::make_pair(start, length);
}

void RecordingCalendarView::update(Span span, const std::vector<Item>& items) {
    // Compared before `span_` is overwritten. Only the first showing and a change of span scroll
    // to the morning; new recordings in the same span leave the scroll position alone.
    bool toMorning = span != span_ || !hasShown_;
    hasShown_ = true;
    span_ = span;
    canvas_->items = items;
    redraw(toMorning);
}

void RecordingCalendarView::redraw(bool toMorning) {
    QString text = QString::fromStdString(title(span_, anchor_));
    // Some languages write month names in lower case, which would look odd at the head of the
    // page. An empty title has no first letter to change.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    title_->setText(text);
    auto shown = days(span_, anchor_, LocalCalendar::current());
    canvas_->span = span_;
    canvas_->days = shown;
    header_->span = span_;
    header_->days = shown;
    header_->update();
    // Comes before `rebuild`, which places the buttons by the canvas's size.
    fitCanvas();
    canvas_->rebuild();
    if (toMorning)
        scroll_->verticalScrollBar()->setValue(span_ == Span::month ? 0 : static_cast<int>(morning));
}

void RecordingCalendarView::fitCanvas() {
    QSize viewport = scroll_->viewport()->size();
    // The month fills the viewport but doesn't shrink below its minimum, from where it scrolls.
    // Day and week have a fixed height, so an hour is equally tall in every window.
    int height = span_ == Span::month ? std::max(viewport.height(), static_cast<int>(minimumMonthHeight))
                                      : static_cast<int>(gridHeight);
    QSize size(std::max(viewport.width(), 1), height);
    if (canvas_->size() != size) canvas_->resize(size);
    if (header_->columnsWidth != size.width()) {
        // The header needs a repaint of its own here, since its own size may not have changed.
        header_->columnsWidth = size.width();
        header_->update();
    }
}

void RecordingCalendarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCanvas();
}

bool RecordingCalendarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitCanvas();
    // The event is only observed; the viewport still handles it.
    return QWidget::eventFilter(watched, event);
}

// Moves the anchor by whole days, weeks or months, back for negative `steps`, and draws again at
// the same scroll position.
void RecordingCalendarView::move(int steps) {
    const LocalCalendar& calendar = LocalCalendar::current();
    std::optional<SystemTime> moved;
    switch (span_) {
    case Span::day: moved = calendar.addingDays(anchor_, steps); break;
    case Span::week: moved = calendar.addingDays(anchor_, 7 * steps); break;
    case Span::month: moved = calendar.addingMonths(anchor_, steps); break;
    }
    // When the calendar has no such date the anchor stays, and the same period is drawn again.
    if (moved) anchor_ = *moved;
    redraw(false);
}

void RecordingCalendarView::previousClicked() { move(-1); }
void RecordingCalendarView::nextClicked() { move(1); }

void RecordingCalendarView::todayClicked() {
    anchor_ = SystemTime::clock::now();
    // Scrolls back to the morning even when today was already in view.
    redraw(true);
}

}  // namespace scribwell
