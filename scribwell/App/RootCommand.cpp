/*
 * Parses the command line with CLI11, runs the one chosen subcommand and turns its outcome into
 * the process's exit status. One table of names feeds the parser, the help and the rule that puts
 * "run" in front when no subcommand name comes first. Options are bound to command objects living
 * in main, so parsing fills them and the dispatch after it only calls them. A finished command
 * gives 0, a usage error 64, an ExitStatus its own number and other standard exceptions 1.
 */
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
#include "scribwell/Commands/CommandFailure.h"
#include "scribwell/Commands/FormatTranscripts.h"
#include "scribwell/Commands/ProcessSession.h"
#include "scribwell/Commands/RecordCommand.h"
#include "scribwell/Commands/SessionsCommand.h"
#include "scribwell/Config/Config.h"
#include "scribwell/MCP/MCPCommand.h"
#include "scribwell/Support/TerminalText.h"

namespace scribwell {

// A new entry here needs a branch in the dispatch in main as well; without one the name parses,
// does nothing and ends with 0.
const std::vector<RootCommand::Subcommand>& RootCommand::subcommands() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<Subcommand> list{
        {"run", "Run the tray application (default)."},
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
    auto doctor = DoctorHooks::inForce();
    const auto root = Config::recordingsDir().value_or(Config::defaultRoot());
    auto checks = doctor.run(root, true);
    doctor.print(checks);
    // The report is already printed in full, so one failed check changes only the exit status.
    // Results of another kind leave it at 0.
    for (const auto& check : checks)
        if (check.status.kind == CheckStatus::Kind::fail) throw ExitStatus(1);
}

// Compares whole names with case, so "Run" or "rec" is not a subcommand here.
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
    // For example "--out /tmp/r" becomes "run --out /tmp/r", and an empty line becomes "run". A
    // mistyped name also lands behind "run", which declares no positional argument, so the parser
    // rejects it as a usage error.
    if (arguments.empty() || (!isSubcommand(arguments[0]) && arguments[0] != "-h" && arguments[0] != "--help"))
        arguments.insert(arguments.begin(), "run");

    CLI::App root{abstract, name};
    // Exactly one subcommand has to be parsed; the dispatch relies on this when it takes the front
    // of the list unchecked.
    root.require_subcommand(1);
    // An option that a subcommand doesn't know is an error there and is not tried on the root.
    // Subcommands take this setting over when they are added, so it stands before the loop.
    root.fallthrough(false);

    // The names used as keys below must be in the table: operator[] would add a null pointer for
    // an unknown one, and the next call would go through it.
    std::map<std::string, CLI::App*> commands;
    for (const auto& s : subcommands()) commands[s.name] = root.add_subcommand(s.name, s.abstract);

    // The parser keeps references to the fields of this and the following command objects, so they
    // must stay in place until parsing is over.
    Run run;
    commands["run"]->add_option("--out", run.out, "Recordings root directory (overrides the config file).");
    Install install;
    commands["install"]->add_flag("--launch-at-login", install.launchAtLogin, "Register Vesk to start at login.");
    commands["install"]->add_flag("--uninstall", install.uninstall, "Stop Vesk starting at login.");
    SessionsCommand sessions;
    commands["sessions"]->add_option("--out", sessions.out, "Recordings root directory (overrides the config file).");
    commands["sessions"]->add_flag("--pending", sessions.pending, "Only sessions with work outstanding.");
    FormatTranscripts format;
    commands["format-transcripts"]->add_option("--out", format.out,
                                               "Recordings root directory (overrides the config file).");
    commands["format-transcripts"]->add_flag("--dry-run", format.dryRun,
                                             "Show which files would change without writing them.");
    ProcessSession process;
    commands["process"]->add_option("folder", process.folder, "The session folder. Defaults to the current directory.");
    commands["process"]->add_flag("--again", process.again,
                                  "Transcribe again from the audio, discarding the transcript, names and summary.");
    // Kept as text because the parser checks it against the three allowed words; it becomes a
    // request value only in the dispatch.
    std::string recordAction;
    commands["record"]
        ->add_option("action", recordAction, RecordCommand::actionHelp)
        ->required()
        ->check(CLI::IsMember({"start", "stop", "toggle"}));
    MCPCommand mcp;
    commands["mcp"]->add_option("--out", mcp.out, MCPCommand::outHelp);

    try {
        // These pointers lead into the strings of `arguments`, which must not change until parse
        // has returned.
        std::vector<char*> line{argv[0]};
        for (auto& a : arguments) line.push_back(a.data());
        root.parse(static_cast<int>(line.size()), line.data());
    } catch (const CLI::ParseError& e) {
        // Prints the help or the error and returns CLI11's own code, of which only zero or not
        // zero matters here.
        int status = root.exit(e, std::cout, std::cerr);
        // Help requests end with 0; every usage error with the usage status.
        return status == 0 ? 0 : 64;
    }

    // Titles, names and answers from outside reach the terminal through what
    // the commands print; no control sequence in them is passed on.
    TerminalText::Scope printable;
    try {
        auto* chosen = root.get_subcommands().front();
        const std::string which = chosen->get_name();
        // Gets the process's original arguments, without an inserted "run"; the parsed options are
        // already in the object.
        if (which == "run") run.runMain(argc, argv);
        else if (which == "setup") {
            SetupCommand{}.run(std::cout, [&] {
                // This process becomes the application, with the configured
                // root; the setup window opens because setup is no longer done.
                Run{}.runMain(argc, argv);
            });
        } else if (which == "doctor") doctorBody();
        else if (which == "install") install.run(std::cout);
        else if (which == "sessions") sessions.run(std::cout);
        else if (which == "format-transcripts") format.run(std::cout, std::cerr);
        else if (which == "process") {
            try {
                // Caught here and not further down because the help of this subcommand follows the
                // message, and the status is that of a usage error.
                process.run(std::cout);
            } catch (const ValidationError& e) {
                std::cout.flush();
                std::cerr << "Error: " << e.what() << "\n" << chosen->help();
                std::cerr.flush();
                return 64;
            }
        } else if (which == "record") {
            RecordCommand record;
            // Dereferenced without a test: parsing has let through only "start", "stop" and
            // "toggle".
            record.action = *RecordRequest::action(recordAction);
            record.run();
        } else if (which == "mcp") mcp.run();
    } catch (const ExitStatus& e) {
        // Only the status is passed on, with no "Error:" line; a failed doctor check arrives here
        // with 1.
        std::cout.flush();
        return e.status;
    } catch (const CleanExit& e) {
        // An early end that counts as success: its message goes to standard output and the status
        // is 0.
        std::cout << e.what() << "\n";
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        // Standard output is emptied before the error is written, so that the two appear in order
        // when both go to the same terminal.
        std::cout.flush();
        std::cerr << "Error: " << e.what() << "\n";
        std::cerr.flush();
        return 1;
    }
    std::cout.flush();
    return 0;
}

int runEntry(int argc, char** argv) { return RootCommand::main(argc, argv); }

}  // namespace scribwell
