#pragma once
// A home of its own for a window's test: the temporary home (every per-user
// path in it), the process's variables pointing into it for what reads the
// user's folders through them, and English texts.
#include <filesystem>

#include "platform/env/Environment.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "tests/support/TempHome.h"

namespace windowstest {

// The process's variables (the screenshot folder among them) with HOME and
// XDG_DATA_HOME pointing into `home` and no XDG_CONFIG_HOME.
inline platform::Environment::Map variablesWithHome(const std::filesystem::path& home) {
    auto map = platform::Environment::snapshot();
    map["HOME"] = home.string();
    map["XDG_DATA_HOME"] = (home / ".local" / "share").string();
    map.erase("XDG_CONFIG_HOME");
    return map;
}

struct WindowHome {
    testsupport::TempHome home;
    platform::Environment::Scope environment{variablesWithHome(home.path())};
    scribwell::interface_language::Scope english{scribwell::InterfaceLanguage::english};
};

}  // namespace windowstest
