#include "tests/scribwell/core/LLM/LLMTestSupport.h"

#include <sys/stat.h>

#include "platform/fs/AtomicFile.h"

namespace llmtest {

TestHome::TestHome(std::map<std::string, std::string> environment, bool discoversTools) {
    std::filesystem::create_directories(home());
    rebind(std::move(environment), discoversTools);
}

void TestHome::rebind(std::map<std::string, std::string> environment, bool discoversTools,
                      scribwell::Home::LanguageModels models) {
    scope.reset();
    scribwell::Home h;
    h.url = home();
    h.environment = std::move(environment);
    h.discoversTools = discoversTools;
    h.languageModels = std::move(models);
    scope = std::make_unique<scribwell::Home::Scope>(std::move(h));
}

void TestHome::writeConfig(const std::string& json) const {
    std::filesystem::create_directories(configDir());
    platform::writeFileAtomically(configDir() / "config.json", json);
}

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    platform::writeFileAtomically(path, text);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace llmtest
