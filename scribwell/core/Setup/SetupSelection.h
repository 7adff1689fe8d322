#pragma once
// Summary back-end settings as the setup form shows them, the pick of a
// local model server's model, and the back-end that would write summaries.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scribwell/core/LLM/OllamaClient.h"

namespace scribwell {

class SetupSelection {
public:
    static std::string summaryChoice(const std::string& backend);
    // The first model whose name is exactly `name`.
    static std::optional<OllamaClient::Model> ollamaModel(const std::string& name,
                                                          const std::vector<OllamaClient::Model>& models);
    static std::optional<std::string> summaryFound(const std::string& backend, const std::map<std::string, bool>& tools,
                                                   bool anthropicKey, bool openAIKey);
    // The automatic chain, in order.
    static const std::vector<std::string>& chain();
};

}  // namespace scribwell
