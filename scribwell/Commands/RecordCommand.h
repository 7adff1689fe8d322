#pragma once
// `record` and `setup`: drive the copy of Vesk that is already running.
#include <functional>
#include <ostream>
#include <string>

#include "scribwell/Commands/RecordRequest.h"

namespace scribwell {

struct RecordCommand {
    static constexpr const char* name = "record";
    static constexpr const char* abstract = "Start or stop recording in the running Vesk.";
    static constexpr const char* notRunning =
        "Vesk isn't running. Start it from the applications menu, or run `scribwell` in a terminal.";

    RecordRequest::Action action = RecordRequest::Action::toggle;

    // Returns when the running copy acknowledged; throws CleanExit with
    // `notRunning` when no copy answers.
    void run(double timeoutSeconds = 4.0) const;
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
