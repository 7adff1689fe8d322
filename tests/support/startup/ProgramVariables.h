#pragma once
// Variables a test program sets in its own environment before any test
// runs (see TestProgramEnvironment.cpp): a value replaces what was there,
// none removes the variable.
#include <cstdlib>
#include <initializer_list>

namespace testsupport::startup {

struct Variable {
    const char* name;
    const char* value;  // nullptr: removed
};

inline bool setVariables(std::initializer_list<Variable> variables) {
    for (const auto& variable : variables) {
        if (variable.value)
            ::setenv(variable.name, variable.value, 1);
        else
            ::unsetenv(variable.name);
    }
    return true;
}

}  // namespace testsupport::startup
