#pragma once
// Where the health report plugs into the entry and the start-up: the
// report itself unless a replacement is set here.
#include <filesystem>
#include <functional>
#include <vector>

#include "scribwell/core/Setup/Check.h"

namespace scribwell {

struct DoctorHooks {
    // Runs the checks on a recordings root, with or without the back-end checks.
    std::function<std::vector<Check>(const std::filesystem::path& recordingsRoot, bool includeBackendChecks)> run;
    // Prints checks on standard output.
    std::function<void(const std::vector<Check>&)> print;

    static DoctorHooks& shared();
    // `shared()` where it is set, else the health report itself.
    static DoctorHooks inForce();

    // True exactly when every failed check is the microphone check, which the
    // setup wizard can fix (true for a list without failures).
    static bool canContinueIntoSetup(const std::vector<Check>& checks);
};

}  // namespace scribwell
