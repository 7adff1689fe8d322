/*
 * Returns the SCRIBWELL_VERSION macro, fixed at compile time, as a string.
 */
#include "scribwell/core/Version/AppVersion.h"

namespace scribwell::AppVersion {

std::string text() { return SCRIBWELL_VERSION; }

}  // namespace scribwell::AppVersion
