#pragma once
// "transcribe.log": one timestamped line per event of a session folder.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dispatch/TaskLocal.h"

namespace scribwell {

// Appends "<UTC time> <line>\n" to the folder's "transcribe.log" (created
// private to the user, 0600, on first use), through the folder's handle:
// anything but a regular file under that name (a pipe, a link, a folder)
// takes no line and holds nothing up. Never fails: a problem goes to
// standard error.
void appendSessionLog(const std::string& line, const std::filesystem::path& dir);

// The session a task works for, so that lines written on its behalf by code
// that does not know the session (a library's own log, such as the speech
// model's loader) reach that session's log. Bound for the task and the tasks
// it starts.
class SessionLog {
public:
    class Scope {
    public:
        explicit Scope(const std::filesystem::path& dir);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        platform::TaskLocal<std::optional<std::filesystem::path>>::Binding binding_;
    };

    // The folder of the innermost scope of the current task, if any.
    static std::optional<std::filesystem::path> current();

private:
    static platform::TaskLocal<std::optional<std::filesystem::path>>& bound();
};

}  // namespace scribwell
