#pragma once
// The progress of the session being processed, as one value, and the one
// process-wide holder that workers update and windows read.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scribwell {

struct ProcessingProgress {
    enum class Step { echo, mine, theirs, speech, names, summary };
    // The step's title in the interface language.
    static std::string stepTitle(Step step);
    static int weight(Step step);

    using Clock = std::chrono::system_clock;

    std::string session;
    std::string title;  // what the windows show as the session's name
    std::vector<Step> plan;
    Step step = Step::speech;
    std::optional<double> fraction;
    int queued = 0;
    Clock::time_point started;

    bool operator==(const ProcessingProgress&) const = default;

    // The share of the plan done, 0...1.
    double overall() const;
    // "47%" or "47% · about 3 min left".
    std::string progressLine(Clock::time_point now) const;
};

class ProcessingReport {
public:
    // "scribwell.processing.didChange", posted on the main thread.
    static constexpr const char* didChange = "scribwell.processing.didChange";

    static ProcessingReport& shared();

    void begin(const std::filesystem::path& dir, const std::optional<std::string>& title, int queued,
               ProcessingProgress::Clock::time_point now = ProcessingProgress::Clock::now());
    void plan(const std::vector<ProcessingProgress::Step>& steps, const std::filesystem::path& dir);
    void step(ProcessingProgress::Step step, const std::filesystem::path& dir);
    void fraction(double value);
    void queued(int count);
    void end();

    std::optional<ProcessingProgress> current() const;

private:
    template <class Mutation>
    void change(Mutation&& mutation);

    mutable std::mutex lock_;
    std::optional<ProcessingProgress> state_;
    std::optional<std::string> lastPosted_;
};

}  // namespace scribwell
