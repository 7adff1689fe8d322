// The commands that link the application and its windows, and the entry
// that runs every command in this process.
#include <iostream>

#include "scribwell/app/App/Entry.h"
#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/CommandLine/RootCommand.h"
#include "scribwell/commandline/CommandLine/RootCommandLine.h"
#include "scribwell/commandline/Commands/CommandFailure.h"
#include "scribwell/commandline/RunningCopy/RecordCommand.h"

namespace scribwell {

namespace {
int otherCommands(const RootCommandLine& line, int argc, char** argv) {
    const std::string& which = line.which;
    if (which == "run") line.run.runMain(argc, argv);
    else if (which == "setup") {
        SetupCommand{}.run(std::cout, [&] {
            // This process becomes the application, with the configured
            // root; the setup window opens because setup is no longer done.
            Run{}.runMain(argc, argv);
        });
    } else if (which == "doctor") return RootCommandLine::doctor(line, argc, argv);
    else if (which == "install") line.install.run(std::cout);
    else if (which == "format-transcripts") line.format.run(std::cout, std::cerr);
    else if (which == "process") {
        try {
            line.process.run(std::cout);
        } catch (const ValidationError& e) {
            std::cout.flush();
            std::cerr << "Error: " << e.what() << "\n" << line.help();
            std::cerr.flush();
            return 64;
        }
    } else if (which == "record") {
        RecordCommand record;
        record.action = *RecordRequest::action(line.recordAction);
        record.run(std::cout);
    } else if (which == "mcp") line.mcp.run();
    return 0;
}
}  // namespace

int RootCommand::main(int argc, char** argv) { return RootCommandLine::parseAndRun(argc, argv, &otherCommands, nullptr); }

int runEntry(int argc, char** argv) { return RootCommand::main(argc, argv); }

}  // namespace scribwell
