#pragma once
// A small month calendar to pick a day: the month's title with Earlier and
// Later arrows, the weekday initials, and six weeks of day numbers. The day
// shown as chosen is filled, today is drawn in bold. The owner supplies the
// texts (month title, weekday names) in the interface language.
#include <QDate>
#include <QWidget>
#include <functional>

#include "scribwell/windows/Controls/FocusRing.h"

namespace scribwell {

class VeskMiniMonth : public QWidget {
    Q_OBJECT
public:
    static constexpr int cell = 26;
    static constexpr int titleHeight = 28;
    static constexpr int weekdayHeight = 18;

    explicit VeskMiniMonth(QWidget* parent = nullptr);

    // The month's title, given its first day.
    std::function<QString(const QDate& firstOfMonth)> monthTitle;
    // A weekday's short name (1 Monday ... 7 Sunday).
    std::function<QString(int dayOfWeek)> weekdayName;
    // 1 Monday ... 7 Sunday.
    void setFirstDayOfWeek(int day);
    int firstDayOfWeek() const { return firstDay_; }

    QDate date() const { return date_; }
    // Chooses a day and shows its month, without telling anyone.
    void setDate(const QDate& date);
    QDate shownMonth() const { return month_; }
    void showMonth(const QDate& anyDayOfIt);
    // The days drawn: 42 from the start of the week holding the 1st.
    QDate firstShownDay() const;
    // Where day cell `index` (0 to 41) and the arrows are drawn.
    QRectF dayRect(int index) const;
    QRectF earlierRect() const;
    QRectF laterRect() const;
    // What the user does: pick a day, move a month.
    void pick(const QDate& day);
    void moveMonths(int months);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void datePicked(const QDate& date);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    qreal left() const;
    QDate date_;
    QDate month_;
    int firstDay_ = 1;
    FocusRing focusRing_;
};

}  // namespace scribwell
