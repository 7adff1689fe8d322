#pragma once
// "transcribe.log": one timestamped line per event of a session folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/TaskLocal.h"
#include "platform/fs/OpenFolder.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

// Appends "<UTC time> <line>\n" to the folder's "transcribe.log" (created
// private to the user, 0600, on first use), through the folder's handle, in
// a meeting's folder already open and judged, wherever it has gone
// meanwhile: anything but a regular file under that name (a pipe, a link, a
// folder) takes no line and holds nothing up. There is no form by path: a
// line goes only to a meeting the program judged, never to whatever stands
// under a name. Never fails: a problem goes to standard error.
void appendSessionLog(const std::string& line, const platform::OpenFolder& folder);
void appendSessionLog(const std::string& line, const OurMeeting& meeting);

// The session a task works for, so that lines written on its behalf by code
// that does not know the session (a library's own log, such as the speech
// model's loader) reach that session's log. Bound for the task and the tasks
// it starts.
class SessionLog {
public:
    // The meeting a run judged: its lines go into that folder, wherever it is.
    struct Bound {
        std::filesystem::path dir;
        OurMeeting meeting;
    };

    class Scope {
    public:
        explicit Scope(const OurMeeting& meeting);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        platform::TaskLocal<std::optional<Bound>>::Binding binding_;
    };

    // The folder of the innermost scope of the current task, if any (for a
    // meeting, the name it was judged under).
    static std::optional<std::filesystem::path> current();
    // Appends `line` to the log of the innermost scope's session: false when
    // the task works for none.
    static bool appendToCurrent(const std::string& line);

private:
    static platform::TaskLocal<std::optional<Bound>>& bound();
};

// What the user can do about something a session's work had to go without
// (a model that is not on this computer), in the program's own words: the
// session's log keeps it, and whoever runs the work in the foreground and
// listens (the `process` command) is told it. Bound for the task and the
// tasks it starts.
class SessionAdvice {
public:
    using Listener = std::function<void(const std::string& sentence)>;
    class Scope {
    public:
        explicit Scope(Listener listener);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        platform::TaskLocal<Listener>::Binding binding_;
    };

    // Writes the sentence into the current session's log, when there is
    // one, and hands it to the listener of the current task, when there is
    // one; true when there was a listener.
    static bool give(const std::string& sentence);

private:
    static platform::TaskLocal<Listener>& bound();
};

}  // namespace scribwell
