#pragma once
// The root command's parsed line, shared by the parts of the entry: the
// parsing and the commands the executable runs itself (the root's help and
// `sessions`), `doctor`, and the other commands' bodies, which link the
// application and its windows.
#include <functional>
#include <string>

#include "scribwell/commandline/CommandLine/Run.h"
#include "scribwell/commandline/CommandLine/SessionsCommand.h"
#include "scribwell/commandline/Commands/FormatTranscripts.h"
#include "scribwell/commandline/Commands/Install.h"
#include "scribwell/commandline/Commands/ProcessSession.h"
#include "scribwell/commandline/MCP/MCPCommand.h"

namespace scribwell {

struct RootCommandLine {
    Run run;
    Install install;
    SessionsCommand sessions;
    FormatTranscripts format;
    ProcessSession process;
    std::string recordAction;
    MCPCommand mcp;
    // The chosen subcommand's name, and its help text.
    std::string which;
    std::function<std::string()> help;

    // Runs the chosen subcommand when it is not `sessions` and answers its
    // exit status; throws as the commands do.
    using OtherCommands = int (*)(const RootCommandLine& line, int argc, char** argv);
    // Hands the original arguments of the chosen subcommand `which` to
    // another entry and answers its status.
    using Handover = int (*)(const std::string& which, int argc, char** argv);

    // Parses and runs. With `handover`, a command other than the root's
    // help and `sessions` goes there once its arguments parse; otherwise
    // `others` runs it.
    static int parseAndRun(int argc, char** argv, OtherCommands others, Handover handover);
    // Runs a parsed command's body as the root runs every command: its
    // status, or the status its exception stands for ("Error: ..." on
    // standard error for a failure), with no control sequence from outside
    // reaching the terminal.
    static int runBody(const std::function<int()>& body);

    // `doctor`: the health report on standard output; ends with status 1
    // when a check fails.
    static int doctor(const RootCommandLine& line, int argc, char** argv);
};

}  // namespace scribwell
