/*
 * Translates stored back-end names into the setup form's choices and picks the back-end that would
 * write summaries. It probes nothing itself: the caller passes in which tools and keys are
 * present.
 */
#include "scribwell/core/Setup/SetupSelection.h"

namespace scribwell {

// The order is the priority summaryFound() follows for "auto".
const std::vector<std::string>& SetupSelection::chain() {
    static const std::vector<std::string> names{"claude-cli", "anthropic-api", "codex-cli", "openai-api", "ollama"};
    return names;
}

// Both key back-ends become "api-key", so the choice alone doesn't tell which one was stored.
std::string SetupSelection::summaryChoice(const std::string& backend) {
    if (backend == "auto" || backend == "claude-cli") return "claude-cli";
    if (backend == "anthropic-api" || backend == "openai-api") return "api-key";
    return backend;
}

std::optional<OllamaClient::Model> SetupSelection::ollamaModel(const std::string& name,
                                                               const std::vector<OllamaClient::Model>& models) {
    for (const auto& model : models)
        if (model.name == name) return model;
    return std::nullopt;
}

std::optional<std::string> SetupSelection::summaryFound(const std::string& backend,
                                                        const std::map<std::string, bool>& tools, bool anthropicKey,
                                                        bool openAIKey) {
    auto available = [&](const std::string& name) {
        if (name == "claude-cli" || name == "codex-cli" || name == "ollama") {
            auto it = tools.find(name);
            // A tool absent from the map counts as not available.
            return it != tools.end() && it->second;
        }
        if (name == "anthropic-api") return anthropicKey;
        if (name == "openai-api") return openAIKey;
        return name == "vesky";
    };
    // With "auto", an OpenAI key and Ollama present, "openai-api" wins because it comes earlier. A
    // named back-end is tried alone, with no fallback.
    std::vector<std::string> candidates = backend == "auto" ? chain() : std::vector<std::string>{backend};
    for (const auto& name : candidates)
        if (available(name)) return name;
    return std::nullopt;
}

}  // namespace scribwell
