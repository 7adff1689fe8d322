#pragma once
// Shared set-up of the language-model tests: a private home with no
// environment variables and no tool discovery, and executable scripts that
// stand in for outside tools.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "scribwell/core/Config/Home.h"
#include "tests/support/TempDir.h"

namespace llmtest {

struct TestHome {
    testsupport::TempDir dir;
    std::unique_ptr<scribwell::Home::Scope> scope;

    explicit TestHome(std::map<std::string, std::string> environment = {}, bool discoversTools = false);
    // Re-binds the home with other settings (the folder stays).
    void rebind(std::map<std::string, std::string> environment, bool discoversTools,
                scribwell::Home::LanguageModels models = nullptr);
    std::filesystem::path home() const { return dir.path() / "home"; }
    std::filesystem::path configDir() const { return home() / ".config/vesk-scribwell"; }
    // Writes "config.json".
    void writeConfig(const std::string& json) const;
};

// An executable file (mode 0755) with the given text.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& text);

}  // namespace llmtest
