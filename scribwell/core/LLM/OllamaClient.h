#pragma once
// The HTTP interface of a local model server: its model list and one chat
// answer without streaming, with the context window sized to the prompt.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace scribwell {

class OllamaClient {
public:
    struct Model {
        std::string name;
        int64_t bytes = 0;
        // Present for a model the server runs elsewhere: using it sends the transcript off this computer.
        std::optional<std::string> remoteModel;
        std::optional<std::string> remoteHost;
        bool operator==(const Model&) const = default;
    };

    static constexpr double chatTimeout = 1800;

    static std::vector<Model> listModels(const std::string& baseURL, double timeoutSeconds, std::stop_token stop = {});
    static std::string chat(const std::string& baseURL, const std::string& model, const std::string& system,
                            const std::string& prompt, std::stop_token stop = {});
    // The address, untrimmed, names this computer.
    static bool isLocal(const std::string& baseURL);

    static std::vector<Model> models(const std::string& body);
    static std::string response(const std::string& body, int statusCode);
    static int contextSize(const std::string& system, const std::string& prompt);
};

}  // namespace scribwell
