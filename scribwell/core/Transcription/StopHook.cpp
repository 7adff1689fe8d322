#include "scribwell/core/Transcription/StopHook.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/process/ChildProcess.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/OurMeeting.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {

namespace {

// Owed by a meeting of ours only: a record of the user's own fires nothing.
bool owed(const platform::OpenFolder& folder) {
    const auto record = SessionState::record(folder);
    if (!record || !OurMeeting::isRecord(*record)) return false;
    const auto value = record->find("on_stop_hook");
    return value != record->end() && value->is_string() && value->get<std::string>() == "owed";
}

}  // namespace

std::optional<std::string> StopHook::configuredCommand() { return Config::text(Config::Key::onStop, Config::load()); }

bool StopHook::fireIfOwed(const OurMeeting& meeting, const Command& command) {
    const auto& session = meeting.folder();
    if (!owed(session)) return false;
    const auto config = Config::file();
    if (config.kind == Config::File::Kind::unreadable) {
        appendSessionLog("on_stop hook waits — config.json can't be read (" + config.reason + ")", session);
        return false;
    }
    try {
        SessionClaim::acquire(session, SessionClaim::Stage::finish);
    } catch (const std::exception&) {
        return false;
    }
    if (!owed(session)) {
        SessionClaim::release(session);
        return false;
    }
    // Marked before it is launched: a hook whose mark could not be stored
    // would be launched again by a later sweep.
    if (!SessionState::update(session, {{"on_stop_hook", json("fired")}})) {
        SessionClaim::release(session);
        return false;
    }
    std::optional<std::string> text;
    try {
        if (command) text = command();
    } catch (const std::exception& e) {
        appendSessionLog(std::string("on_stop hook failed to launch: ") + e.what(), session);
        SessionClaim::release(session);
        return false;
    }
    if (!text) {
        SessionClaim::release(session);
        return false;
    }
    run(*text, meeting);
    SessionClaim::release(session);
    return true;
}

void StopHook::run(const std::string& command, const OurMeeting& meeting) {
    const auto& folder = meeting.folder();
    const std::string script = command + " \"$0\"";
    platform::ChildProcess::Options options;
    // The child starts in the folder judged, reached through the program's
    // descriptor of it, never by a name something else may stand under.
    options.folder = meeting.reachedThrough();
    try {
        // Nobody waits for the hook; its exit is still collected, or every
        // finished meeting would leave a zombie behind.
        platform::ChildProcess("/bin/sh", {"-c", script, meeting.whereNow().string()}, options).release();
    } catch (const std::system_error& e) {
        appendSessionLog("on_stop hook failed to launch: " + e.code().message(), folder);
        return;
    }
    appendSessionLog("on_stop hook started", folder);
}

}  // namespace scribwell
