/*
 * Appends timestamped lines to a session's log and lets code that doesn't know its session reach
 * that log through task-local bindings. A Scope binds a meeting or a listener; appendToCurrent and
 * give look the binding up and pass the line down to the folder form of appendSessionLog, which
 * does the writing. Without a binding they do nothing and answer false.
 */
#include "scribwell/core/Sessions/SessionLog.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/OpenFolder.h"
#include "platform/fs/StandardError.h"
#include "scribwell/core/Sessions/IsoDate.h"
#include "scribwell/core/Sessions/OurMeeting.h"

namespace scribwell {

namespace {
// The folder's handle has already said once why it won't write to something
// odd under the log's name (a pipe, a link, a folder): a log line for every
// event would only repeat it.
bool alreadyExplained(int err) { return err == ELOOP || err == EISDIR || err == EINVAL || err == EXDEV; }
}  // namespace

void appendSessionLog(const std::string& line, const platform::OpenFolder& folder) {
    std::string text = isoDateNow() + " " + line + "\n";
    // Serves the error messages only: the file is opened by name through the handle, so this path
    // may be out of date if the folder has moved.
    const std::filesystem::path file = folder.path() / "transcribe.log";
    platform::OpenFile log = folder.openForWriting("transcribe.log", platform::OpenFolder::Write::append);
    if (!log) {
        if (!alreadyExplained(log.errorNumber()))
            platform::writeStandardError("Vesk: couldn't open " + file.string() + ": " + log.reason() + "\n");
        return;
    }
    if (int err = log.writeAll(text))
        platform::writeStandardError("Vesk: couldn't write " + file.string() + ": " + std::strerror(err) + "\n");
}

void appendSessionLog(const std::string& line, const OurMeeting& meeting) { appendSessionLog(line, meeting.folder()); }

// A function-local static is built on first use, so a scope opened during static initialisation
// still finds it ready.
platform::TaskLocal<std::optional<SessionLog::Bound>>& SessionLog::bound() {
    static platform::TaskLocal<std::optional<Bound>> value;
    return value;
}

// Bound holds its own copy of the meeting, so later lookups don't depend on the caller's object.
SessionLog::Scope::Scope(const OurMeeting& meeting) : binding_(bound(), Bound{meeting.path(), meeting}) {}

std::optional<std::filesystem::path> SessionLog::current() {
    const auto session = bound().get();
    if (!session) return std::nullopt;
    return session->dir;
}

bool SessionLog::appendToCurrent(const std::string& line) {
    const auto session = bound().get();
    if (!session) return false;
    // The result is not reported back: true means a session was bound, even if the write failed.
    appendSessionLog(line, session->meeting);
    return true;
}

platform::TaskLocal<SessionAdvice::Listener>& SessionAdvice::bound() {
    static platform::TaskLocal<Listener> value;
    return value;
}

SessionAdvice::Scope::Scope(Listener listener) : binding_(bound(), std::move(listener)) {}

bool SessionAdvice::give(const std::string& sentence) {
    // Logged before the listener runs, so a listener that throws doesn't cost the log its line.
    // The answer is ignored: with a session but no listener, the sentence is logged and give still
    // returns false.
    SessionLog::appendToCurrent(sentence);
    auto listener = bound().get();
    if (listener) listener(sentence);
    return static_cast<bool>(listener);
}

}  // namespace scribwell
