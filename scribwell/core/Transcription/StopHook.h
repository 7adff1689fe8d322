#pragma once
// The user's "on_stop" command, run once for every finished session across
// every copy of the program: the session run marks it owed in "meta.json",
// and the first caller that wins the folder's claim turns it into "fired"
// and launches it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace scribwell {

class StopHook {
public:
    using Command = std::function<std::optional<std::string>()>;

    // The configured "on_stop" text, read afresh.
    static std::optional<std::string> configuredCommand();

    // True when a command was launched (whether or not the launch worked).
    // `command` is asked only once the hook has been marked fired.
    static bool fireIfOwed(const std::filesystem::path& session, const Command& command = configuredCommand);

private:
    // "/bin/sh" -c '<command> "$0"' <folder>, in the folder, with the
    // program's environment and standard streams. The folder reaches the
    // shell only as $0, never as part of the command text. The child is not
    // waited for by the caller, but it is reaped once it ends.
    static void run(const std::string& command, const std::filesystem::path& folder);
};

}  // namespace scribwell
