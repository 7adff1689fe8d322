// The health report's library entry: `doctor` with the recording layer's
// answers wired in, without the engines or the windows. The executable
// loads this library only for `doctor`, once the command line has parsed:
// it runs the report and nothing of the root command's parsing.
#include "platform/dispatch/DetachedWork.h"
#include "scribwell/commandline/CommandLine/CommandLineServices.h"
#include "scribwell/commandline/CommandLine/RootCommandLine.h"

extern "C" __attribute__((visibility("default"))) int scribwell_doctor_main_v1(int argc, char** argv) {
    scribwell::installCommandLineServices();
    // A probe of a back-end that outlived the report's wait must not meet
    // the process's teardown of the network layer: it is stopped and
    // waited for.
    return platform::finishProcess(scribwell::RootCommandLine::runBody(
        [&] { return scribwell::RootCommandLine::doctor(scribwell::RootCommandLine{}, argc, argv); }));
}
