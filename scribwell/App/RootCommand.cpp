#include "scribwell/App/RootCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>

#include "scribwell/App/CommandErrors.h"
#include "scribwell/App/DoctorHooks.h"
#include "scribwell/App/Entry.h"
#include "scribwell/App/Install.h"
#include "scribwell/App/Run.h"
#include "scribwell/Config/Config.h"

namespace scribwell {

const std::vector<RootCommand::Subcommand>& RootCommand::subcommands() {
    static const std::vector<Subcommand> list{
        {"run", "Run the menu-bar daemon (default)."},
        {"setup", "Open the permissions and transcription setup window."},
        {"doctor", "Check microphone, system audio, and recordings folder."},
        {"install", "Start Vesk at login, or stop it starting."},
        {"sessions", "List recordings and what still needs doing to them."},
        {"format-transcripts", "Rebuild AssemblyAI and ElevenLabs transcript.md in existing recording folders."},
        {"process", "Finish a recording: speaker names, summary, or a missing transcript."},
        {"record", "Start or stop recording in the running Vesk."},
        {"mcp", "Serve the recordings to an MCP client over stdio, read-only."},
    };
    return list;
}

namespace {
// ----- Subcommand bodies ----------------------------------------------------

void doctorBody() {
    auto& doctor = DoctorHooks::shared();
    if (!doctor.run || !doctor.print) throw NotAvailable("doctor");
    const auto root = Config::recordingsDir().value_or(Config::defaultRoot());
    auto checks = doctor.run(root, true);
    doctor.print(checks);
    for (const auto& check : checks)
        if (check.status.kind == CheckStatus::Kind::fail) throw ExitStatus(1);
}

void setupBody() { throw NotAvailable("setup"); }
void sessionsBody(const std::vector<std::string>&) { throw NotAvailable("sessions"); }
void formatTranscriptsBody(const std::vector<std::string>&) { throw NotAvailable("format-transcripts"); }
void processBody(const std::vector<std::string>&) { throw NotAvailable("process"); }
void recordBody(const std::vector<std::string>&) { throw NotAvailable("record"); }
void mcpBody(const std::vector<std::string>&) { throw NotAvailable("mcp"); }

bool isSubcommand(const std::string& argument) {
    for (const auto& s : RootCommand::subcommands())
        if (argument == s.name) return true;
    return false;
}
}  // namespace

int RootCommand::main(int argc, char** argv) {
    // The default subcommand: with no subcommand name first, the arguments
    // are those of `run` (a help request stays the root's).
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (arguments.empty() || (!isSubcommand(arguments[0]) && arguments[0] != "-h" && arguments[0] != "--help"))
        arguments.insert(arguments.begin(), "run");

    CLI::App root{abstract, name};
    root.require_subcommand(1);
    root.fallthrough(false);

    std::map<std::string, CLI::App*> commands;
    for (const auto& s : subcommands()) commands[s.name] = root.add_subcommand(s.name, s.abstract);

    Run run;
    commands["run"]->add_option("--out", run.out, "Recordings root directory (overrides the config file).");
    Install install;
    commands["install"]->add_flag("--launch-at-login", install.launchAtLogin, "Register Vesk to start at login.");
    commands["install"]->add_flag("--uninstall", install.uninstall, "Stop Vesk starting at login.");
    // Commands whose options are not part of this build take anything, so
    // that they say they are unavailable instead of misreading the line.
    for (const char* later : {"sessions", "format-transcripts", "process", "record", "mcp"})
        commands[later]->allow_extras();

    try {
        std::vector<char*> line{argv[0]};
        for (auto& a : arguments) line.push_back(a.data());
        root.parse(static_cast<int>(line.size()), line.data());
    } catch (const CLI::ParseError& e) {
        int status = root.exit(e, std::cout, std::cerr);
        // Help requests end with 0; every usage error with the usage status.
        return status == 0 ? 0 : 64;
    }

    try {
        auto* chosen = root.get_subcommands().front();
        const std::string which = chosen->get_name();
        const auto extras = chosen->remaining();
        if (which == "run") run.runMain(argc, argv);
        else if (which == "setup") setupBody();
        else if (which == "doctor") doctorBody();
        else if (which == "install") install.run(std::cout);
        else if (which == "sessions") sessionsBody(extras);
        else if (which == "format-transcripts") formatTranscriptsBody(extras);
        else if (which == "process") processBody(extras);
        else if (which == "record") recordBody(extras);
        else if (which == "mcp") mcpBody(extras);
    } catch (const ExitStatus& e) {
        std::cout.flush();
        return e.status;
    } catch (const CleanExit& e) {
        std::cout << e.what() << "\n";
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    std::cout.flush();
    return 0;
}

int runEntry(int argc, char** argv) { return RootCommand::main(argc, argv); }

}  // namespace scribwell
