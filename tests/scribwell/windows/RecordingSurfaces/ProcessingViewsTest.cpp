/*
 * Checks the views that follow the processing of a recording: a line in three styles, a list of
 * steps, and the bar they draw. Each test drives a ProcessingReport in the order begin, plan,
 * step, fraction, and the views hear of it through queued notices, so deliverNotices() has to run
 * before a view is read. Sessions are told apart by the last part of the folder's path. Clocks
 * that stand still make the estimates of time left exact.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "PrivateBus.h"
#include "Screenshots.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"

using namespace scribwell;
using Step = ProcessingProgress::Step;
using namespace std::chrono_literals;

namespace {
// Handed to begin() as the start, so time spent is the line's clock less this moment.
const auto reportStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

// Turns the event loop so the report's queued notices arrive.
void deliverNotices() {
    // More than one round, so that a notice posted while another is handled arrives too.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

ProcessingLine::Clock at(std::chrono::system_clock::time_point t) {
    // The moment is copied into the clock, which outlives this call.
    return [t] { return t; };
}
}  // namespace

TEST(ProcessingLine, ShowsItsOwnSessionOnlyAndTellsWhenItAppears) {
    ProcessingReport report;
    // Follows one session by its folder name, and its clock stands 60 s after the start.
    ProcessingLine line(std::string("2024-05-01 Standup"), ProcessingLine::Style::full, report, nullptr,
                        at(reportStart + 60s));
    line.resize(288, 80);  // as wide as in the status window
    int changes = 0;
    line.onVisibilityChange = [&] { ++changes; };
    EXPECT_TRUE(line.isHidden());
    // Another session's work must neither show the line nor announce a change.
    report.begin("/r/2024-05-01 Other", std::string("Other"), 0, reportStart);
    deliverNotices();
    EXPECT_TRUE(line.isHidden());
    EXPECT_EQ(changes, 0);
    report.end();
    report.begin("/r/2024-05-01 Standup", std::string("Standup"), 0, reportStart);
    report.plan({Step::speech, Step::summary}, "/r/2024-05-01 Standup");
    report.step(Step::speech, "/r/2024-05-01 Standup");
    // Four calls to the report before the events are delivered, yet the line tells of one change.
    report.fraction(0.5);
    deliverNotices();
    EXPECT_FALSE(line.isHidden());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(line.heading()->text(), QString("Working on \u201cStandup\u201d"));
    // Half of the speech step gives 47% and not 25%, so the steps are weighted and speech is
    // nearly the whole plan. 47% took 60 s; at that pace the rest takes about 68 s, told as 2 min.
    EXPECT_EQ(line.detail()->text().toStdString(), "Transcript · 47% · about 2 min left");
    EXPECT_TRUE(line.queue()->isHidden());
    report.queued(2);
    deliverNotices();
    EXPECT_EQ(line.queue()->text(), "2 more waiting");
    EXPECT_FALSE(line.queue()->isHidden());
    // The callback also fires when the queue text appears on a line already visible, since the
    // line then needs more room.
    EXPECT_EQ(changes, 2);
}

TEST(ProcessingLine, PercentStyleShowsTheFlooredShareAndAnyLineShowsAnySession) {
    ProcessingReport report;
    // With no session named, a line shows whichever one is being processed.
    ProcessingLine percent(std::nullopt, ProcessingLine::Style::percent, report);
    ProcessingLine row(std::nullopt, ProcessingLine::Style::row, report, nullptr, at(reportStart));
    report.begin("/r/a", std::nullopt, 0, reportStart);
    report.plan({Step::summary}, "/r/a");
    report.step(Step::summary, "/r/a");
    report.fraction(0.999);
    deliverNotices();
    EXPECT_FALSE(percent.isHidden());
    // Rounded down, so 100% is not claimed early; the bar below keeps the exact 0.999.
    EXPECT_EQ(percent.detail()->text(), "99%");
    EXPECT_FALSE(row.bar()->isHidden());
    EXPECT_DOUBLE_EQ(row.bar()->fraction(), 0.999);
    {
        interface_language::Scope russian(InterfaceLanguage::russian);
        report.queued(3);
        deliverNotices();
        // Made while the work is under way and read with no events in between, so a new line must
        // take up the report's present state by itself.
        ProcessingLine full(std::nullopt, ProcessingLine::Style::full, report);
        EXPECT_EQ(full.queue()->text(), "В очереди ещё 3");
        // The session was begun without a title, so the heading falls back on the folder's name.
        EXPECT_EQ(full.heading()->text(), QString("Обрабатываю \u00aba\u00bb"));
    }
}

// A row narrower than its detail drops whole parts of it, the step first,
// then the time left, and never shows a word cut short; what it dropped is
// in its tip. In both languages.
TEST(ProcessingLine, ARowKeepsWholeWordsAtAnyWidth) {
    ProcessingReport report;
    report.begin("/r/a", std::nullopt, 0, reportStart);
    report.plan({Step::speech}, "/r/a");
    report.step(Step::speech, "/r/a");
    report.fraction(0.5);
    deliverNotices();
    for (const auto& [language, whole, brief] :
         {std::tuple(InterfaceLanguage::english, "Transcript · 50% · under a minute left", "50% · under a minute left"),
          std::tuple(InterfaceLanguage::russian, "Расшифровка · 50% · осталось меньше минуты",
                     "50% · осталось меньше минуты")}) {
        // Set before the row is made, so that its texts are built in this language.
        interface_language::Scope scope(language);
        // Half done after 20 s leaves about 20 s more, hence under a minute.
        ProcessingLine row(std::nullopt, ProcessingLine::Style::row, report, nullptr, at(reportStart + 20s));
        row.show();
        // The cast holds for the row style, whose detail is a TruncatingLabel; detail() itself
        // gives a plainer type.
        auto* detail = static_cast<TruncatingLabel*>(row.detail());
        const QFontMetrics metrics(detail->font());
        // Widths are measured in the label's own font, so the cases hold on any system: 2 pixels
        // more than the whole text keeps it, 2 fewer drop the step, and 2 fewer than the brief
        // text leave the share alone.
        const struct {
            int width;
            QString shown;
        } cases[] = {
            {metrics.horizontalAdvance(QString(whole)) + 2, whole},
            {metrics.horizontalAdvance(QString(whole)) - 2, brief},
            {metrics.horizontalAdvance(QString(brief)) - 2, "50%"},
            {40, "50%"},
        };
        for (const auto& c : cases) {
            row.resize(c.width, row.height());
            EXPECT_EQ(detail->text(), c.shown) << c.width;
            // The tip is empty while nothing is dropped, so it does not repeat what can be read in
            // the row.
            EXPECT_EQ(detail->toolTip(), c.shown == whole ? QString() : QString(whole)) << c.width;
            // In a wide font even "50%" may need more than 40 pixels, so being cut is ruled out
            // just where the text has room.
            if (c.width >= metrics.horizontalAdvance(c.shown)) {
                EXPECT_FALSE(detail->isTruncated()) << c.width;
            }
        }
    }
}

TEST(ProcessingSteps, ListsThePlanWithTheBarUnderTheCurrentStep) {
    ProcessingReport report;
    ProcessingSteps steps(report);
    EXPECT_TRUE(steps.isHidden());
    report.begin("/r/s", std::string("S"), 0, reportStart);
    report.plan({Step::echo, Step::speech, Step::summary}, "/r/s");
    report.step(Step::speech, "/r/s");
    report.fraction(0.42);
    deliverNotices();
    // Matches the folder /r/s by its last part, not the title "S".
    steps.setSession(std::string("s"));
    // Read after the first setSession, so that what showing the session itself rebuilt is not
    // counted.
    int rebuilt = steps.rebuilds();
    steps.setSession(std::string("s"));
    EXPECT_EQ(steps.rebuilds(), rebuilt);  // the same session: nothing rebuilt
    EXPECT_FALSE(steps.isHidden());
    // Direct children only, so that widgets inside a row are not taken for rows. A row's last
    // label holds its state.
    auto rows = steps.findChildren<QWidget*>("processing.step", Qt::FindDirectChildrenOnly);
    std::vector<QString> states;
    for (auto* row : rows)
        if (!row->isHidden()) states.push_back(row->findChildren<QLabel*>().back()->text());
    // Echo stands before the current step in the plan and so counts as done, though it was never
    // reported.
    EXPECT_EQ(states, (std::vector<QString>{"done", "42%", "next"}));
    ASSERT_NE(steps.bar(), nullptr);
    // The bar shows the share of the current step, not of the whole plan.
    EXPECT_DOUBLE_EQ(steps.bar()->fraction(), 0.42);

    report.step(Step::names, "/r/s");  // not in the plan: the first step counts as current
    deliverNotices();
    states.clear();
    // Looked up again, as the change of step may have replaced the rows.
    for (auto* row : steps.findChildren<QWidget*>("processing.step", Qt::FindDirectChildrenOnly))
        if (!row->isHidden()) states.push_back(row->findChildren<QLabel*>().back()->text());
    EXPECT_EQ(states.front(), "under way");

    report.end();
    deliverNotices();
    EXPECT_TRUE(steps.isHidden());
    // The bar exists while a step is under way, so callers must expect null afterwards.
    EXPECT_EQ(steps.bar(), nullptr);
}

// No progress draws nothing. 0.001 of 200 is 0.2 pixels, too thin to see, so it is widened to the
// bar's height of 4, a round dot; 0.5 gives its true 100.
TEST(ProcessingBar, FillsAtLeastADotForAnyProgress) {
    EXPECT_EQ(ProcessingBar::filledRect(QSizeF(200, 4), 0), std::nullopt);
    EXPECT_EQ(ProcessingBar::filledRect(QSizeF(200, 4), 0.001), QRectF(0, 0, 4, 4));
    EXPECT_EQ(ProcessingBar::filledRect(QSizeF(200, 4), 0.5), QRectF(0, 0, 100, 4));
}
