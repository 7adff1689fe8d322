// The running-copy request library's entry: `record`, which only talks to the
// copy that is already running over the session bus. The executable loads
// this library only for it, so the command maps in the bus client and
// nothing of the application.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "scribwell/commandline/CommandLine/RootCommandLine.h"
#include "scribwell/commandline/RunningCopy/RecordCommand.h"

extern "C" __attribute__((visibility("default"))) int scribwell_request_main_v1(int argc, char** argv) {
    const int status = scribwell::RootCommandLine::parseAndRun(
        argc, argv,
        [](const scribwell::RootCommandLine& line, int, char**) {
            if (line.which != "record") return 1;
            scribwell::RecordCommand record;
            record.action = *scribwell::RecordRequest::action(line.recordAction);
            record.run(std::cout);
            return 0;
        },
        nullptr);
    // The session bus's connection thread may still be taking in a message
    // from the bus when the process ends; it must not meet the teardown of
    // the types it builds (it would complain on standard error). Nothing is
    // left to finish: what was printed goes out, and the process ends here.
    std::fflush(nullptr);
    std::_Exit(status);
}
