// The progress value and the one shared report the windows follow.
#include <gtest/gtest.h>

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

using namespace scribwell;
using Step = ProcessingProgress::Step;

namespace {

ProcessingProgress progress(std::vector<Step> plan, Step step, std::optional<double> fraction) {
    ProcessingProgress p;
    p.session = "s";
    p.plan = std::move(plan);
    p.step = step;
    p.fraction = fraction;
    return p;
}

// An empty plan, or a step the plan lacks, counts as 0. Otherwise the share is the weight of the
// steps before the current one plus the done fraction of its own, over the whole plan: speech
// holds 95 of 100 here, so half of it gives 0.475. A step without a fraction adds nothing yet.
TEST(ProcessingProgress, OverallShareOfThePlan) {
    const std::vector<Step> standard{Step::speech, Step::names, Step::summary};
    EXPECT_EQ(progress({}, Step::speech, 0.5).overall(), 0);
    EXPECT_EQ(progress(standard, Step::echo, 0.5).overall(), 0);
    EXPECT_DOUBLE_EQ(progress(standard, Step::speech, 0.5).overall(), 0.475);
    EXPECT_DOUBLE_EQ(progress(standard, Step::names, std::nullopt).overall(), 0.95);
    EXPECT_EQ(progress(standard, Step::summary, 1).overall(), 1);
    EXPECT_DOUBLE_EQ(progress({Step::echo, Step::mine, Step::theirs, Step::names, Step::summary}, Step::theirs, 0).overall(),
                     65.0 / 100);
}

TEST(ProcessingProgress, LineWithEstimate) {
    // A fixed start, with the time passed in, keeps the estimates independent of the real clock.
    auto start = ProcessingProgress::Clock::time_point{} + std::chrono::hours(1000);
    auto line = [&](std::vector<Step> plan, Step step, double fraction, int elapsedSeconds) {
        auto p = progress(std::move(plan), step, fraction);
        p.started = start;
        return p.progressLine(start + std::chrono::seconds(elapsedSeconds));
    };
    // Plans whose weights add up to 100, so the shares are exact.
    const std::vector<Step> four{Step::summary, Step::speech, Step::names};
    const std::vector<Step> five{Step::names, Step::summary, Step::speech};
    const std::vector<Step> half{Step::echo, Step::names, Step::summary, Step::mine, Step::theirs};
    // The percent is cut, not rounded: 47.5 shows as 47. The time left is elapsed × (1 − share) /
    // share, here about 110 s, rounded up to 2 min.
    EXPECT_EQ(line({Step::speech, Step::names, Step::summary}, Step::speech, 0.5, 100), "47% \u00B7 about 2 min left");
    // At 4% no estimate is shown, however long the run has lasted; at 5% one appears, 61 × 19 =
    // 1159 s, rounded up to 20 min.
    EXPECT_EQ(line(four, Step::speech, 0, 600), "4%");
    EXPECT_EQ(line(five, Step::speech, 0, 61), "5% \u00B7 about 20 min left");
    // Half done means as much time left as elapsed: exactly 60 s still reads as under a minute,
    // while 72 s rounds up to 2 min.
    EXPECT_EQ(line(half, Step::mine, 0.2, 60), "50% \u00B7 under a minute left");
    EXPECT_EQ(line(half, Step::mine, 0.2, 72), "50% \u00B7 about 2 min left");
    interface_language::Scope russian(InterfaceLanguage::russian);
    EXPECT_EQ(line(half, Step::mine, 0.2, 72), "50% \u00B7 осталось около 2 мин");
    EXPECT_EQ(line(half, Step::mine, 0.2, 30), "50% \u00B7 осталось меньше минуты");
    EXPECT_EQ(ProcessingProgress::stepTitle(Step::names), "Имена говорящих");
}

TEST(ProcessingReport, MutationsApplyToTheCurrentSessionAndPostOncePerChange) {
    int posts = 0;
    ObserverToken token(NotificationCenter::defaultCenter(),
                        NotificationCenter::defaultCenter().addObserver(ProcessingReport::didChange, [&] { ++posts; }));
    // Notifications arrive through the main queue, so it must be drained before the count is read.
    // Reading also resets the count, so each check covers the changes since the one before.
    auto countPosts = [&] {
        platform::MainQueue::drain();
        int n = posts;
        posts = 0;
        return n;
    };
    ProcessingReport report;
    report.begin("/r/a", std::nullopt, 2);
    EXPECT_EQ(countPosts(), 1);
    auto state = report.current();
    ASSERT_TRUE(state);
    // With no title given, the last part of the session's path stands in.
    EXPECT_EQ(state->title, "a");
    EXPECT_EQ(state->plan, (std::vector<Step>{Step::speech, Step::names, Step::summary}));

    report.fraction(0.101);
    report.fraction(0.104);  // the same whole percent
    EXPECT_EQ(countPosts(), 1);
    // Out-of-range fractions are clamped to 0 and 1, not refused.
    report.fraction(1.7);
    EXPECT_EQ(report.current()->fraction, 1);
    report.fraction(-0.3);
    EXPECT_EQ(report.current()->fraction, 0);
    // Throws away the posts of the clamping calls, so the next check starts from zero.
    countPosts();

    // A change addressed to another session is dropped, and so is an empty plan for the current
    // one; neither posts.
    report.step(Step::names, "/r/other");
    report.plan({}, "/r/a");
    EXPECT_EQ(countPosts(), 0);
    EXPECT_EQ(report.current()->step, Step::speech);

    // A new plan moves the current step to the plan's first one.
    report.plan({Step::echo, Step::speech, Step::names, Step::summary}, "/r/a");
    EXPECT_EQ(report.current()->step, Step::echo);
    report.queued(5);
    // One post for the plan and one for the queue length: separate changes are not merged, even
    // when the queue is drained once for both.
    EXPECT_EQ(countPosts(), 2);

    report.end();
    // Ending a report that has already ended changes nothing, so it posts nothing.
    report.end();
    EXPECT_EQ(countPosts(), 1);
    EXPECT_FALSE(report.current());
}

}  // namespace
