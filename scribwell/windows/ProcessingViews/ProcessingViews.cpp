/*
 * Shows how far the processing of a recording has come, as a bar, as a line with heading and
 * details, and as a list of steps. The line and the list work by asking: a change notice carries
 * no data, it just makes them call refresh, which reads the report's current progress and sets the
 * widgets from it. Both compare the progress with their session and hide when it belongs to
 * another. The line also keeps its texts in pieces, so that a resize can fit them again without
 * asking the report.
 */
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/QtText.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"

namespace scribwell {
namespace {
// Subscribes a view to the report's change notice for as long as it lives.
template <class View>
ObserverToken subscribe(View* view) {
    auto& center = NotificationCenter::defaultCenter();
    // Becomes null when the view is destroyed, so a notice that still arrives after that does
    // nothing.
    QPointer<View> weak(view);
    return ObserverToken(center, center.addObserver(ProcessingReport::didChange, [weak] {
        if (weak) weak->refresh();
    }));
}

// Rounded down, so that "100%" does not show early: 0.996 gives "99%".
std::string percent(double overall) { return std::to_string(static_cast<int>(std::floor(overall * 100))) + "%"; }
}  // namespace

ProcessingBar::ProcessingBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProcessingBar::setFraction(double fraction) {
    // Notices may come with the fraction unchanged; those cost no repaint.
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

// The filled part is at least as wide as it is high, so that its round ends fit: on a bar of 200
// by 4, a fraction of 0.01 would be 2 wide and gets 4. Zero, a negative number and NaN all fail
// the comparison and give no rectangle.
std::optional<QRectF> ProcessingBar::filledRect(const QSizeF& size, double fraction) {
    if (!(fraction > 0)) return std::nullopt;
    return QRectF(0, 0, std::max(size.height(), size.width() * fraction), size.height());
}

void ProcessingBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the height as the radius makes both ends full half circles.
    qreal r = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(rect(), r, r);
    painter.fillPath(track, Brand::line.on(this));
    if (auto filled = filledRect(size(), fraction_)) {
        QPainterPath done;
        done.addRoundedRect(*filled, r, r);
        painter.fillPath(done, Brand::ink.on(this));
    }
}

// The report is kept by reference and has to outlive the line. A caller can pass a clock of its
// own; an empty one is replaced by the system's.
ProcessingLine::ProcessingLine(const std::optional<std::string>& session, Style style, ProcessingReport& report,
                               QWidget* parent, Clock clock)
    : QWidget(parent), session_(session), style_(style), report_(report), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
    setObjectName(QStringLiteral("processing.line"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    heading_ = new TruncatingLabel(QString(), this);
    heading_->setFont(Fonts::system(12, QFont::Medium));
    BrandAppearance::tintText(heading_, Tone(Brand::ink));
    detail_ = new TruncatingLabel(QString(), this);
    detail_->setFont(Fonts::system(style == Style::full ? 12 : 11));
    BrandAppearance::tintText(detail_, Tone(style == Style::percent ? Brand::faint : Brand::sub));
    queue_ = new TruncatingLabel(QString(), this);
    queue_->setFont(Fonts::system(12));
    BrandAppearance::tintText(queue_, Tone(Brand::sub));
    queue_->hide();
    bar_ = new ProcessingBar(this);
    // All the labels and the bar exist in every style, so refresh can set them without asking
    // which are in use. Those a style leaves out stay out of the layout and hidden.
    switch (style) {
    case Style::full:
        stack->addWidget(heading_);
        stack->addWidget(bar_);
        stack->addWidget(detail_);
        stack->addWidget(queue_);
        break;
    case Style::row:
        heading_->hide();
        stack->addWidget(bar_);
        stack->addWidget(detail_);
        break;
    case Style::percent:
        heading_->hide();
        bar_->hide();
        stack->addWidget(detail_);
        break;
    }
    // Comes after the widgets are built, since refresh uses them. The direct call picks up work
    // that was already running before the line subscribed.
    observer_ = subscribe(this);
    refresh();
}

QLabel* ProcessingLine::heading() const { return heading_; }
QLabel* ProcessingLine::detail() const { return detail_; }
QLabel* ProcessingLine::queue() const { return queue_; }

void ProcessingLine::refresh() {
    // Both states are noted before anything changes, for the comparison at the end. isHidden tells
    // whether the widget itself was hidden, whatever its parent's state, so a line in a window not
    // yet on screen compares correctly.
    bool wasHidden = isHidden();
    bool queueWasHidden = queue_->isHidden();
    std::optional<ProcessingProgress> progress = report_.current();
    // A line made without a session skips this and follows whatever is being processed.
    if (progress && session_ && progress->session != *session_) progress.reset();
    setVisible(progress.has_value());
    if (progress) {
        double overall = progress->overall();
        bar_->setFraction(overall);
        // The quotation marks are kept apart from the title, so that fitHeading can shorten the
        // title and still close the quotes.
        headingEnds_ = {localisedQString("Working on \u201c", "Обрабатываю \u00ab"),
                         localisedQString("\u201d", "\u00bb")};
        headingTitle_ = toQString(progress->title);
        fitHeading();
        const QString share = toQString(percent(overall));
        if (style_ == Style::percent) {
            details_ = {share};
        } else {
            const QString brief = toQString(progress->progressLine(clock_()));
            // Ordered from the longest to the shortest, as fitDetail expects: step and progress,
            // progress alone, and the bare percentage.
            details_ = {toQString(ProcessingProgress::stepTitle(progress->step)) + QStringLiteral(" \u00b7 ") + brief,
                        brief, share};
        }
        fitDetail();
        if (style_ == Style::full) {
            int n = progress->queued;
            queue_->setText(localisedQString(std::to_string(n) + " more waiting", "В очереди ещё " + std::to_string(n)));
            queue_->setVisible(n != 0);
        }
    }
    // The owner is called when the line or its queue text has appeared or gone, not at each step
    // of progress, and after the new texts are in place.
    if ((isHidden() != wasHidden || queue_->isHidden() != queueWasHidden) && onVisibilityChange) onVisibilityChange();
}

void ProcessingLine::setBarWidth(int width) {
    bar_->setFixedWidth(width);
    // With its width fixed, the bar would be centred in a wider line; this holds it at the left,
    // above the detail text.
    layout()->setAlignment(bar_, Qt::AlignLeft);
}

void ProcessingLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeading();
    fitDetail();
}

void ProcessingLine::fitHeading() {
    const auto& [open, close] = headingEnds_;
    const QString whole = open + headingTitle_ + close;
    const QFontMetrics metrics(heading_->font());
    // Worked example: with room for 200 and quotes that take 10 together, a title too long for the
    // line is cut to fit 190.
    const int room = contentsRect().width();
    // A title too long for the line ends at a whole word, its quotes kept.
    const QString shown = metrics.horizontalAdvance(whole) <= room
                              ? whole
                              : open + TruncatingLabel::cutAtWord(headingTitle_, metrics,
                                                                  room - metrics.horizontalAdvance(open + close)) +
                                    close;
    heading_->setText(shown);
    // The full heading is offered as a tooltip when it was cut. Otherwise the tooltip is emptied,
    // so an earlier one does not linger.
    heading_->setToolTip(shown == whole ? QString() : whole);
}

void ProcessingLine::fitDetail() {
    // A resize can come before any progress has been shown, when there is no text to pick.
    if (details_.empty()) return;
    // Each resize fits it again.
    const int room = contentsRect().width();
    // Takes the first text that fits: widths of 300, 200 and 40 in a room of 220 give the second.
    // The last one is taken even if it is too wide, which also keeps the index in range.
    size_t shown = 0;
    while (shown + 1 < details_.size() && detail_->fontMetrics().horizontalAdvance(details_[shown]) > room) ++shown;
    detail_->setText(details_[shown]);
    detail_->setToolTip(shown > 0 ? details_.front() : QString());
}

// Starts hidden and does not refresh, because without a session there is nothing to list;
// setSession brings the first build. The report is kept by reference and has to outlive the view.
ProcessingSteps::ProcessingSteps(ProcessingReport& report, QWidget* parent)
    : QWidget(parent), report_(report), stack_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("processing.steps"));
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(4);
    hide();
    observer_ = subscribe(this);
}

void ProcessingSteps::setSession(const std::optional<std::string>& session) {
    if (session == session_) return;
    session_ = session;
    refresh();
}

void ProcessingSteps::refresh() {
    ++rebuilds_;
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // deleteLater waits for the event loop, and hiding the old rows first keeps them from showing
    // beside the new ones until then.
    while (QLayoutItem* item = stack_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old bar was among the widgets just given up, so the pointer must not be kept.
    bar_ = nullptr;
    std::optional<ProcessingProgress> progress = report_.current();
    // Unlike ProcessingLine, a list without a session shows nothing and does not follow the
    // current work.
    if (!progress || !session_ || progress->session != *session_) {
        hide();
        return;
    }
    show();
    const auto& plan = progress->plan;
    if (plan.empty()) return;
    // The first place in the plan that matches the running step. If the plan does not hold that
    // step, the index stays 0 and the first row counts as current.
    size_t current = 0;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i] == progress->step) {
            current = i;
            break;
        }
    for (size_t i = 0; i < plan.size(); ++i) {
        // In a plan of four with the third running at 0.45, the states read done, done, 45% and
        // next. This is the step's own fraction, not the overall one that ProcessingLine shows.
        std::string state;
        if (i < current)
            state = localised("done", "готово");
        else if (i > current)
            state = localised("next", "дальше");
        else if (progress->fraction)
            state = percent(*progress->fraction);
        else
            state = localised("under way", "идёт");
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("processing.step"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* title = new QLabel(toQString(ProcessingProgress::stepTitle(plan[i])), row);
        bool isCurrent = i == current;
        title->setFont(Fonts::system(12, isCurrent ? QFont::Medium : QFont::Normal));
        BrandAppearance::tintText(title, Tone(isCurrent ? Brand::ink : Brand::sub));
        auto* stateLabel = new QLabel(toQString(state), row);
        stateLabel->setFont(Fonts::monospacedDigits(12));
        BrandAppearance::tintText(stateLabel, Tone(Brand::sub));
        line->addWidget(title);
        line->addStretch(1);
        line->addWidget(stateLabel);
        stack_->addWidget(row);
        row->show();
        if (isCurrent) {
            bar_ = new ProcessingBar(this);
            // Without a known fraction the bar gets 0 and shows its empty track, while the row
            // above says the step is under way.
            bar_->setFraction(progress->fraction.value_or(0));
            stack_->addWidget(bar_);
            bar_->show();
        }
    }
}

}  // namespace scribwell
