#include "scribwell/core/Transcription/StopHook.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env/Environment.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Sessions/SessionClaim.h"
#include "scribwell/core/Sessions/SessionLog.h"
#include "scribwell/core/Sessions/SessionState.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace scribwell {

namespace {

bool owed(const fs::path& session) {
    auto value = SessionState::value(session, "on_stop_hook");
    return value && value->is_string() && value->get<std::string>() == "owed";
}

}  // namespace

std::optional<std::string> StopHook::configuredCommand() { return Config::text(Config::Key::onStop, Config::load()); }

bool StopHook::fireIfOwed(const fs::path& session, const Command& command) {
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
    run(*text, session);
    SessionClaim::release(session);
    return true;
}

void StopHook::run(const std::string& command, const fs::path& folder) {
    const std::string script = command + " \"$0\"";
    const std::string path = folder.string();
    std::vector<std::string> arguments = {"/bin/sh", "-c", script, path};
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (const auto& [name, value] : platform::Environment::snapshot()) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, path.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        appendSessionLog("on_stop hook failed to launch: " + std::error_code(rc, std::generic_category()).message(),
                         folder);
        return;
    }
    appendSessionLog("on_stop hook started", folder);
    // Nobody waits for the hook, but its exit must still be collected, or
    // every finished meeting would leave a zombie behind.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace scribwell
