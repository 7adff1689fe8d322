#pragma once
// The user's "on_stop" command, run once for every finished session across
// every copy of the program: the session run marks it owed in "meta.json",
// and the first caller that wins the folder's claim turns it into "fired"
// and launches it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

class StopHook {
public:
    using Command = std::function<std::optional<std::string>()>;

    // The configured "on_stop" text, read afresh.
    static std::optional<std::string> configuredCommand();

    // True when a command was launched (whether or not the launch worked).
    // `command` is asked only once the hook has been marked fired. Only the
    // meeting judged is read, claimed, marked, logged in and handed to the
    // command, wherever its folder has gone: whatever stands under its old
    // name by now is left alone.
    static bool fireIfOwed(const OurMeeting& meeting, const Command& command = configuredCommand);

private:
    // "/bin/sh" -c '<command> "$0"' <folder>, in the meeting's folder (the
    // one judged), with the program's environment and standard streams.
    // The folder, where it stands now, reaches the shell only as $0, never
    // as part of the command text. The child is not waited for by the
    // caller, but it is reaped once it ends.
    static void run(const std::string& command, const OurMeeting& meeting);
};

}  // namespace scribwell
