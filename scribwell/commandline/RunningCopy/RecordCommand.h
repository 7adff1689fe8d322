#pragma once
// `record` and `setup`: drive the copy of Vesk that is already running.
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "scribwell/commandline/RunningCopy/RecordRequest.h"

namespace scribwell {

struct RecordCommand {
    static constexpr const char* name = "record";
    static constexpr const char* abstract = "Start or stop recording in the running Vesk.";
    static constexpr const char* notRunning =
        "Vesk isn't running. Start it from the applications menu, or run `scribwell` in a terminal.";

    RecordRequest::Action action = RecordRequest::Action::toggle;

    // Returns when the running copy acknowledged; for a stop, says on
    // `output` what it did when the copy tells. Throws NotRunning when no
    // copy runs, and Busy when one runs but does not answer in time: nothing
    // was done, and the command fails. A start the
    // copy says failed (or never says is done) throws std::runtime_error
    // with why: the command fails with it.
    void run(std::ostream& output, double timeoutSeconds = 4.0) const;
};

class NotRunning : public std::runtime_error {
public:
    NotRunning() : std::runtime_error(RecordCommand::notRunning) {}
};

// A copy runs (it holds its bus name) but did not answer within `seconds`.
class Busy : public std::runtime_error {
public:
    explicit Busy(double seconds);
};

struct SetupCommand {
    static constexpr const char* name = "setup";
    static constexpr const char* abstract = "Open the permissions and transcription setup window.";

    // Prints a recording-in-progress warning, forgets the finished setup, asks
    // the running copy to open its setup window, and otherwise calls
    // `startApplication` (this process becomes the application).
    void run(std::ostream& output, const std::function<void()>& startApplication, double timeoutSeconds = 4.0) const;
};

}  // namespace scribwell
