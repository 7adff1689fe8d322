#pragma once
#include <string>

namespace scribwell {
// A new random (version 4) UUID in its upper-case 36-character text form.
// Drawn from the kernel for every call, so forked processes never repeat one.
std::string newUuidText();
}  // namespace scribwell
