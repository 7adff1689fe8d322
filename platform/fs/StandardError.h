#pragma once
// Lines for whoever reads the program's standard error (a terminal, the log
// the desktop keeps of it).
#include <string_view>

namespace platform {

// Writes `text` whole, in as few writes as the system allows, so that what
// several threads write at once never interleaves within one text. Its
// control characters and escape sequences are left out (PrintableText): a
// line may carry a name from outside. A write that fails is given up
// quietly: there is nobody left to tell.
void writeStandardError(std::string_view text) noexcept;

}  // namespace platform
