#pragma once
// The views of post-processing progress: a thin bar, a self-hiding line
// (whole block, one row, or a bare percentage) and the list of one
// session's steps. Each redraws itself from the shared progress report
// whenever the report announces a change.
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scribwell/core/Config/NotificationCenter.h"

class QLabel;
class QVBoxLayout;

namespace scribwell {

class ProcessingReport;
struct ProcessingProgress;
class TruncatingLabel;

class ProcessingBar : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingBar(QWidget* parent = nullptr);
    double fraction() const { return fraction_; }
    void setFraction(double fraction);
    // The filled part in bounds of `size`: from the left, at least as wide
    // as it is high; none at 0.
    static std::optional<QRectF> filledRect(const QSizeF& size, double fraction);
    QSize sizeHint() const override { return {0, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

class ProcessingLine : public QWidget {
    Q_OBJECT
public:
    enum class Style { full, row, percent };
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // `session`: the session folder's name the line is bound to, or none
    // for whatever is processed.
    ProcessingLine(const std::optional<std::string>& session, Style style, ProcessingReport& report,
                   QWidget* parent = nullptr, Clock clock = {});

    // Called after a refresh that showed or hid the line or its queue label.
    std::function<void()> onVisibilityChange;

    void refresh();
    // The bar at `width` from the left, whatever width the line has (a row's
    // line takes the row's width for its text).
    void setBarWidth(int width);

    QLabel* heading() const;
    ProcessingBar* bar() const { return bar_; }
    QLabel* detail() const;
    QLabel* queue() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The detail at the line's width: the step with the progress, or where
    // that is too long, the progress alone, or the share done alone; never
    // a word cut short (the whole text is then its tip).
    void fitDetail();
    // The heading at the line's width: the session's title whole, or cut
    // after a whole word.
    void fitHeading();

    std::optional<std::string> session_;
    Style style_;
    ProcessingReport& report_;
    Clock clock_;
    TruncatingLabel* heading_;
    ProcessingBar* bar_;
    TruncatingLabel* detail_;
    TruncatingLabel* queue_;
    std::vector<QString> details_;  // the whole detail first, then shorter forms
    std::pair<QString, QString> headingEnds_;  // the words before the title and after it
    QString headingTitle_;
    ObserverToken observer_;
};

class ProcessingSteps : public QWidget {
    Q_OBJECT
public:
    explicit ProcessingSteps(ProcessingReport& report, QWidget* parent = nullptr);

    const std::optional<std::string>& session() const { return session_; }
    // Refreshes at once when the session changes; the same one does nothing.
    void setSession(const std::optional<std::string>& session);
    void refresh();

    // How many times the rows were rebuilt (for callers that watch cost).
    int rebuilds() const { return rebuilds_; }
    ProcessingBar* bar() const { return bar_; }

private:
    std::optional<std::string> session_;
    ProcessingReport& report_;
    QVBoxLayout* stack_;
    ProcessingBar* bar_ = nullptr;
    ObserverToken observer_;
    int rebuilds_ = 0;
};

}  // namespace scribwell
