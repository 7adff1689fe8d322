/*
 * Turns a session's place in its plan of steps into a percentage and a time estimate, and holds
 * that state for the whole process. begin() has to come first, since plan(), step() and fraction()
 * do nothing without a current session, and end() drops it. Each of these passes a small mutation
 * to change(), which runs it under the lock and posts didChange when its key differs. Readers take
 * a copy through current().
 */
#include "scribwell/core/PostProcessing/ProcessingProgress.h"

#include <cmath>

#include "platform/mainloop/MainQueue.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/PostProcessing/FolderName.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {
using Step = ProcessingProgress::Step;

std::string ProcessingProgress::stepTitle(Step step) {
    switch (step) {
        case Step::echo: return localised("Removing echo", "Удаление эха");
        case Step::mine: return localised("Your voice", "Ваш голос");
        case Step::theirs: return localised("The other side", "Собеседники");
        case Step::speech: return localised("Transcript", "Расшифровка");
        case Step::names: return localised("Speakers' names", "Имена говорящих");
        case Step::summary: return localised("Summary", "Саммари");
    }
    return {};
}

// Relative costs, not percentages: overall() divides by the sum over the plan. The plan set by
// begin() adds up to 95 + 1 + 4 = 100, and one with all six steps to 195.
int ProcessingProgress::weight(Step step) {
    switch (step) {
        case Step::echo: return 40;
        case Step::mine: return 25;
        case Step::theirs: return 30;
        case Step::speech: return 95;
        case Step::names: return 1;
        case Step::summary: return 4;
    }
    return 0;
}

// Adds the weights of the steps before the current one to the finished share of that step. With
// speech, names and summary planned and speech half done, that is 95 * 0.5 / 100 = 0.475, shown as
// 47%. An empty plan, or a current step that isn't in it, gives 0.
double ProcessingProgress::overall() const {
    if (plan.empty()) return 0;
    int total = 0;
    for (Step s : plan) total += weight(s);
    int done = 0;
    bool found = false;
    for (Step s : plan) {
        if (s == step) {
            found = true;
            break;
        }
        done += weight(s);
    }
    if (!found || total == 0) return 0;
    double value = (done + weight(step) * fraction.value_or(0)) / total;
    return value >= 1 ? 1 : value;
}

namespace {
int wholePercent(double overall) { return static_cast<int>(std::floor(overall * 100)); }
}  // namespace

std::string ProcessingProgress::progressLine(Clock::time_point now) const {
    double value = overall();
    std::string line = std::to_string(wholePercent(value)) + "%";
    // Assumes the rest goes at the pace so far: 100 seconds for 0.4 leaves 100 * 0.6 / 0.4 = 150
    // seconds, rounded up to 3 minutes. Below 0.05 no estimate is given, which also keeps the
    // division away from zero.
    if (value >= 0.05) {
        double elapsed = std::chrono::duration<double>(now - started).count();
        double remaining = elapsed * (1 - value) / value;
        double minutes = std::ceil(remaining / 60);
        std::string estimate;
        if (minutes > 1) {
            std::string n = std::to_string(static_cast<long long>(minutes));
            estimate = localised("about " + n + " min left", "осталось около " + n + " мин");
        } else {
            estimate = localised("under a minute left", "осталось меньше минуты");
        }
        line += " \u00B7 " + estimate;
    }
    return line;
}

ProcessingReport& ProcessingReport::shared() {
    static ProcessingReport report;
    return report;
}

template <class Mutation>
void ProcessingReport::change(Mutation&& mutation) {
    bool post = false;
    {
        std::lock_guard guard(lock_);
        mutation();
        std::optional<std::string> key;
        if (state_) {
            // The key holds whole percents, so movement within one percent posts nothing. The
            // title and start time aren't part of it, so a change to them alone isn't announced.
            std::string k = state_->session + "|" + std::to_string(static_cast<int>(state_->step)) + "|" +
                            std::to_string(wholePercent(state_->overall())) + "|" + std::to_string(state_->queued) + "|";
            for (size_t i = 0; i < state_->plan.size(); ++i)
                k += (i ? "," : "") + std::to_string(static_cast<int>(state_->plan[i]));
            key = k;
        }
        if (key != lastPosted_) {
            lastPosted_ = key;
            post = true;
        }
    }
    if (post) platform::MainQueue::post([] { NotificationCenter::defaultCenter().post(didChange); });
}

void ProcessingReport::begin(const std::filesystem::path& dir, const std::optional<std::string>& title, int queued,
                             ProcessingProgress::Clock::time_point now) {
    change([&] {
        ProcessingProgress p;
        p.session = folderName(dir);
        p.title = title ? *title : p.session;
        p.plan = {Step::speech, Step::names, Step::summary};
        p.step = Step::speech;
        p.queued = queued;
        p.started = now;
        state_ = p;
    });
}

void ProcessingReport::plan(const std::vector<Step>& steps, const std::filesystem::path& dir) {
    change([&] {
        // Reports for a session other than the current one are dropped, so a late worker can't
        // move another session's progress.
        if (!state_ || state_->session != folderName(dir) || steps.empty()) return;
        state_->plan = steps;
        state_->step = steps.front();
        state_->fraction.reset();
    });
}

void ProcessingReport::step(Step step, const std::filesystem::path& dir) {
    change([&] {
        if (!state_ || state_->session != folderName(dir)) return;
        state_->step = step;
        state_->fraction.reset();
    });
}

void ProcessingReport::fraction(double value) {
    change([&] {
        if (!state_) return;
        // NaN would pass through both comparisons of the clamp, and turning it into an int percent
        // is undefined, so it becomes 0 first.
        if (std::isnan(value)) value = 0;
        state_->fraction = value < 0 ? 0 : value > 1 ? 1 : value;
    });
}

void ProcessingReport::queued(int count) {
    change([&] {
        if (state_) state_->queued = count;
    });
}

void ProcessingReport::end() {
    change([&] { state_.reset(); });
}

std::optional<ProcessingProgress> ProcessingReport::current() const {
    std::lock_guard guard(lock_);
    return state_;
}

}  // namespace scribwell
