/*
 * Runs the health checks, back-end checks included, on the configured or default recordings root
 * and prints them with the log's location.
 */
#include <iostream>

#include "scribwell/commandline/CommandLine/CommandErrors.h"
#include "scribwell/commandline/CommandLine/RootCommandLine.h"
#include "scribwell/commandline/Doctor/DoctorHooks.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/ProgramLog.h"

namespace scribwell {

int RootCommandLine::doctor(const RootCommandLine&, int, char**) {
    auto doctor = DoctorHooks::inForce();
    const auto root = Config::recordingsDir().value_or(Config::defaultRoot());
    auto checks = doctor.run(root, true);
    doctor.print(checks);
    // Where to read more: the lines the program keeps off the terminal.
    std::cout << "log: " << ProgramLog::file(Home::current()).string() << std::endl;
    // One failed check is enough for exit status 1, while warnings alone still return 0. This
    // comes last so that the full report is printed first.
    for (const auto& check : checks)
        if (check.status.kind == CheckStatus::Kind::fail) throw ExitStatus(1);
    return 0;
}

}  // namespace scribwell
