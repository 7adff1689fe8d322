#pragma once
// The configured appearance of the application's windows.
#include <string>

namespace scribwell {

class Appearance {
public:
    // "light" and "dark" force a light or dark palette; "system" and every
    // other value leave the desktop's choice alone (answers false).
    static bool apply(const std::string& appearance);
};

}  // namespace scribwell
