#pragma once
// The home page's calendar modes: one day or one week as a 24-hour grid on
// which every recording is a button at its start time, as tall as it lasted
// (recordings that overlap share their day's column side by side), or one
// month as six weeks of day cells holding up to two recordings each
// and a "+N" count of the rest. Earlier, Today and Later move the period.
#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"
#include "scribwell/windows/RecordingsWindow/DateText.h"

class QLabel;
class QScrollArea;

namespace scribwell {

class LocalCalendar;
class VeskButton;

// One recording on the calendar.
class CalendarEventButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CalendarEventButton(SessionInventory::Item item, QWidget* parent = nullptr);
    const SessionInventory::Item& item() const { return item_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SessionInventory::Item item_;
};

class RecordingCalendarView : public QWidget {
    Q_OBJECT
public:
    enum class Span { day, week, month };
    using Item = SessionInventory::Item;

    // Geometry of the grids, in pixels; y grows downward.
    static constexpr qreal gutter = 56;
    static constexpr qreal topInset = 8;
    static constexpr qreal hourHeight = 46;
    static constexpr qreal gridHeight = topInset + 24 * hourHeight;  // 1112
    static constexpr qreal morning = 344;
    static constexpr qreal minimumMonthHeight = 396;
    static constexpr int headerHeight = 28;
    static constexpr int titleBarHeight = 54;

    explicit RecordingCalendarView(QWidget* parent = nullptr);
    ~RecordingCalendarView() override;

    std::function<void(const Item&)> onOpen;

    // Shows `items` in `span` around the current anchor.
    void update(Span span, const std::vector<Item>& items);
    using QWidget::update;

    // The start of each day the span shows around `anchor`.
    static std::vector<SystemTime> days(Span span, SystemTime anchor, const LocalCalendar& calendar);
    // The period's name ("4 – 10 Mar 2025"), as formatted; the view shows it
    // with a capital first letter.
    static std::string title(Span span, SystemTime anchor);
    // Where a recording sits in its day: start and length as fractions of a
    // day (at least 20 minutes long); none without a start.
    static std::optional<std::pair<double, double>> slot(const Item& item, const LocalCalendar& calendar);
    static DateText formatter(const std::string& dateTemplate) { return DateText::formatter(dateTemplate); }

    Span span() const { return span_; }
    SystemTime anchor() const { return anchor_; }
    void setAnchor(SystemTime anchor) { anchor_ = anchor; }
    bool hasShown() const { return hasShown_; }

    QLabel* titleLabel() const { return title_; }
    QWidget* canvas() const;
    QWidget* header() const;
    QScrollArea* scroller() const { return scroll_; }
    VeskButton* earlierButton() const { return earlier_; }
    VeskButton* laterButton() const { return later_; }
    VeskButton* todayButton() const { return today_; }
    // The recordings' buttons and the "+N" labels, in the order made.
    std::vector<CalendarEventButton*> buttons() const;
    std::vector<QLabel*> overflowLabels() const;

    void previousClicked();
    void nextClicked();
    void todayClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Canvas;
    class Header;
    void redraw(bool toMorning);
    void fitCanvas();
    void move(int steps);

    QLabel* title_;
    Canvas* canvas_;
    Header* header_;
    QScrollArea* scroll_;
    VeskButton* earlier_;
    VeskButton* later_;
    VeskButton* today_;
    Span span_ = Span::week;
    bool hasShown_ = false;
    SystemTime anchor_;
};

}  // namespace scribwell
