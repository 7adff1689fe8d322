/*
 * Keeps one process-wide set of hooks and decides whether setup may follow the health checks: a
 * failed microphone check doesn't block it.
 */
#include "scribwell/App/DoctorHooks.h"

namespace scribwell {

DoctorHooks& DoctorHooks::shared() {
    static DoctorHooks hooks;
    return hooks;
}

bool DoctorHooks::canContinueIntoSetup(const std::vector<Check>& checks) {
    for (const auto& check : checks)
        if (check.status.kind == CheckStatus::Kind::fail && check.name != "microphone") return false;
    return true;
}

}  // namespace scribwell
