// The health report's library entry: `doctor` with the recording layer's
// answers wired in, without the engines or the windows. The executable
// loads this library only for `doctor`.
#include "scribwell/commandline/CommandLine/CommandLineServices.h"
#include "scribwell/commandline/CommandLine/RootCommandLine.h"

extern "C" __attribute__((visibility("default"))) int scribwell_doctor_main_v1(int argc, char** argv) {
    scribwell::installCommandLineServices();
    return scribwell::RootCommandLine::parseAndRun(
        argc, argv,
        [](const scribwell::RootCommandLine& line, int argc, char** argv) {
            return line.which == "doctor" ? scribwell::RootCommandLine::doctor(line, argc, argv) : 1;
        },
        nullptr);
}
