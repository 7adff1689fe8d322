/*
 * Supplies the functions that run and print the health checks, falling back to the report's own.
 */
#include "scribwell/commandline/Doctor/DoctorHooks.h"

#include "scribwell/core/Setup/DoctorReport.h"

namespace scribwell {

DoctorHooks& DoctorHooks::shared() {
    static DoctorHooks hooks;
    return hooks;
}

DoctorHooks DoctorHooks::inForce() {
    // Works on a copy, so the defaults filled in below never reach the shared hooks. Each is
    // filled separately.
    DoctorHooks hooks = shared();
    if (!hooks.run) hooks.run = &DoctorReport::run;
    if (!hooks.print) hooks.print = [](const std::vector<Check>& checks) { DoctorReport::print(checks); };
    return hooks;
}

bool DoctorHooks::canContinueIntoSetup(const std::vector<Check>& checks) {
    return DoctorReport::canContinueIntoSetup(checks);
}

}  // namespace scribwell
