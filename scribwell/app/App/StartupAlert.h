#pragma once
// The texts of the blocking alert shown when the machine cannot record.
#include <string>
#include <vector>

#include "scribwell/core/Setup/Check.h"

namespace scribwell {

class StartupAlert {
public:
    // One paragraph per failed check (its explanation, else name, failure and
    // remedy), separated by blank lines; empty when nothing failed.
    static std::string body(const std::vector<Check>& checks);
    // "Vesk could not start" in the interface language.
    static std::string message();
};

// The short plan notice of the About and setup windows.
class PlanNotice {
public:
    static std::string fullNote();
};

// The fast exit after termination: flush the output streams and end the
// process at once with status 0, skipping the remaining exit handlers and
// destructors (they may block on threads that are winding down).
class QuickExit {
public:
    static bool arm();
};

}  // namespace scribwell
