#pragma once
// The version of this build ("0.1.0"): shown in the About window and sent
// with feedback.
#include <string>

namespace scribwell::AppVersion {

std::string text();

}  // namespace scribwell::AppVersion
