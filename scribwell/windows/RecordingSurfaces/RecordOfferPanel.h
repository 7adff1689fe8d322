#pragma once
// The small panel in the top-right corner that asks "Record this meeting?"
// when automatic recording is set to ask first. A thin bar along its top
// runs out over the time the user has to decide. It never takes the focus.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QTimer;

namespace scribwell {

struct MeetingContext;
class VeskButton;
class HintedButton;

// The share of the decision time left, drawn along the panel's top.
class RunOutBar : public QWidget {
    Q_OBJECT
public:
    explicit RunOutBar(double fraction, QWidget* parent = nullptr);
    double fraction() const { return fraction_; }
    void setFraction(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
};

class OfferView : public QWidget {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;
    using Clock = std::function<Time()>;

    OfferView(const QString& title, double fraction, Clock clock, QWidget* parent = nullptr);

    VeskButton* record() const { return record_; }
    HintedButton* dismiss() const { return dismiss_; }
    RunOutBar* bar() const { return bar_; }
    QTimer* timer() const { return timer_; }

    // Starts the 30-per-second run-out towards `deadline`.
    void runOut(Time deadline);
    // One run-out tick: the bar shows the time left; the timer stops once
    // it is empty.
    void step();
    void stop();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VeskButton* record_;
    HintedButton* dismiss_;
    RunOutBar* bar_;
    std::optional<Time> deadline_;
    QTimer* timer_ = nullptr;
    Clock clock_;
};

class RecordOfferPanel : public QObject {
    Q_OBJECT
public:
    using Time = OfferView::Time;
    using Clock = OfferView::Clock;
    static constexpr int width = 380;
    static constexpr int height = 78;
    // The decision time the bar is measured against.
    static constexpr std::chrono::seconds decisionTime{20};

    explicit RecordOfferPanel(QObject* parent = nullptr, Clock clock = {});
    ~RecordOfferPanel() override;

    std::function<void()> onAccept;
    std::function<void()> onDecline;

    // Replaces any offer shown.
    void show(const MeetingContext& context, Time until, Time now);
    void show(const std::optional<std::string>& title, const std::optional<std::string>& app, Time until, Time now);
    // Removes the offer (fading out); nothing when none is shown.
    void close();

    QWidget* panel() const { return panel_; }
    OfferView* view() const;

    // "Call in Zoom", the meeting's title, or "A call has started".
    static std::string title(const std::optional<std::string>& title, const std::optional<std::string>& app);
    // (until − now) / 20 s, within 0...1.
    static double fraction(Time until, Time now);
    // 14 from the right edge of the visible area and 10 below its top.
    static QPoint placement(const QRect& visible);

private:
    QPointer<QWidget> panel_;
    Clock clock_;
};

}  // namespace scribwell
