#pragma once
// Points XDG_RUNTIME_DIR at a folder of this test alone, so that the
// private scratch folder is not shared with tests running in parallel.
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

struct PrivateRuntime {
    testsupport::TempDir dir;
    std::optional<std::string> previous;
    PrivateRuntime() {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) previous = v;
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    ~PrivateRuntime() {
        if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
};
