#pragma once

namespace scribwell {

// Only the recording layer's answers for the health report: what the
// commands run by the executable itself (`doctor`, `sessions`) need, without
// the engines. Part of installProcessServices().
void installCommandLineServices();

}  // namespace scribwell
