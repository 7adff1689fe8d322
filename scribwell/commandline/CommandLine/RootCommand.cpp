/*
 * Turns the command line into an exit status. The arguments are completed with the default
 * subcommand, parsed by CLI11 into the fields of a RootCommandLine, and then either handed over to
 * another entry or run here through runBody. Help and usage errors end during parsing, before any
 * command starts. runBody is the one place where exceptions from a command's body become exit
 * statuses.
 */
#include "scribwell/commandline/CommandLine/RootCommand.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <map>

#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/CommandLine/RootCommandLine.h"
#include "scribwell/core/Support/TerminalText.h"

namespace scribwell {

const std::vector<RootCommand::Subcommand>& RootCommand::subcommands() {
    // Drives both the parser and the test for a default subcommand, so a name added here is at
    // once recognised as a first argument. Its options, if it has some, are added in parseAndRun.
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
bool isSubcommand(const std::string& argument) {
    for (const auto& s : RootCommand::subcommands())
        if (argument == s.name) return true;
    return false;
}
}  // namespace

// Supplies no bodies for the other commands, so anything but `sessions` needs a handover to run.
int RootCommand::main(int argc, char** argv, RootCommandLine::Handover handover) {
    return RootCommandLine::parseAndRun(argc, argv, nullptr, handover);
}

int RootCommandLine::parseAndRun(int argc, char** argv, OtherCommands others, Handover handover) {
    // The default subcommand: with no subcommand name first, the arguments
    // are those of `run` (a help request stays the root's).
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // `scribwell --out /x` becomes `run --out /x`, and no arguments at all become `run`. A
    // mistyped name also lands here: `sesions` becomes `run sesions`, which fails to parse because
    // `run` takes no positional argument.
    if (arguments.empty() || (!isSubcommand(arguments[0]) && arguments[0] != "-h" && arguments[0] != "--help"))
        arguments.insert(arguments.begin(), "run");

    CLI::App root{RootCommand::abstract, RootCommand::name};
    // Exactly one subcommand must be given, which is what makes front() valid after the parse.
    root.require_subcommand(1);
    root.fallthrough(false);

    std::map<std::string, CLI::App*> commands;
    // The lookups below use operator[], which yields a null pointer for an unknown name, so each
    // name used there must be in the subcommand list.
    for (const auto& s : RootCommand::subcommands()) commands[s.name] = root.add_subcommand(s.name, s.abstract);

    // CLI11 keeps references to these fields and writes to them while parsing, so the line must
    // stay in place until the parse is done.
    RootCommandLine line;
    commands["run"]->add_option("--out", line.run.out, "Recordings root directory (overrides the config file).");
    commands["install"]->add_flag("--launch-at-login", line.install.launchAtLogin, "Register Vesk to start at login.");
    commands["install"]->add_flag("--uninstall", line.install.uninstall, "Stop Vesk starting at login.");
    commands["sessions"]->add_option("--out", line.sessions.out, "Recordings root directory (overrides the config file).");
    commands["sessions"]->add_flag("--pending", line.sessions.pending, "Only sessions with work outstanding.");
    commands["format-transcripts"]->add_option("--out", line.format.out,
                                               "Recordings root directory (overrides the config file).");
    commands["format-transcripts"]->add_flag("--dry-run", line.format.dryRun,
                                             "Show which files would change without writing them.");
    commands["process"]->add_option("folder", line.process.folder,
                                    "The session folder. Defaults to the current directory.");
    commands["process"]->add_flag("--again", line.process.again,
                                  "Transcribe again from the audio, discarding the transcript, names and summary.");
    commands["record"]
        ->add_option("action", line.recordAction, "start, stop, or toggle.")
        ->required()
        ->check(CLI::IsMember({"start", "stop", "toggle"}));
    commands["mcp"]->add_option("--out", line.mcp.out, MCPCommand::outHelp);

    try {
        // The pointers lead into the strings of `arguments`, which must not be changed or resized
        // while `words` is in use.
        std::vector<char*> words{argv[0]};
        for (auto& a : arguments) words.push_back(a.data());
        root.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::ParseError& e) {
        int status = root.exit(e, std::cout, std::cerr);
        // Help requests end with 0; every usage error with the usage status.
        return status == 0 ? 0 : 64;
    }

    auto* chosen = root.get_subcommands().front();
    line.which = chosen->get_name();
    // Captures a pointer to a subcommand owned by `root`, so help may be called only while
    // parseAndRun is still running.
    line.help = [chosen] { return chosen->help(); };
    // The receiver gets the original arguments, without the inserted `run`: for a bare
    // `scribwell`, `which` is "run" while argv holds only the program name. Output is flushed
    // first so that it comes before anything the other entry writes.
    if (handover && line.which != "sessions") {
        std::cout.flush();
        return handover(line.which, argc, argv);
    }

    return runBody([&] {
        if (line.which == "sessions") {
            line.sessions.run(std::cout);
            return 0;
        }
        return others ? others(line, argc, argv) : 0;
    });
}

int RootCommandLine::runBody(const std::function<int()>& body) {
    // Titles, names and answers from outside reach the terminal through what
    // the commands print; no control sequence in them is passed on.
    TerminalText::Scope printable;
    // ExitStatus and CleanExit are caught before std::exception because they derive from it: the
    // other way round, ExitStatus(1) would print "Error: exit status 1". NotAvailable has no
    // handler of its own and ends as an ordinary error with status 1. The scope above stands
    // outside the try, so it also covers what the handlers print.
    try {
        const int status = body();
        std::cout.flush();
        return status;
    } catch (const ExitStatus& e) {
        std::cout.flush();
        return e.status;
    } catch (const CleanExit& e) {
        std::cout << e.what() << "\n";
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        // Standard output goes out first, so what the command had already printed appears before
        // the error when both reach the same terminal.
        std::cout.flush();
        std::cerr << "Error: " << e.what() << "\n";
        std::cerr.flush();
        return 1;
    }
}

}  // namespace scribwell
