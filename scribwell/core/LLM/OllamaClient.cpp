/*
 * Talks to an Ollama server through two requests: GET api/tags for the model list and POST
 * api/chat for one complete answer. Both build their address with OpenAICompatible::url(), which
 * refuses plain http to another computer before anything is sent, and both go out through
 * LLMBackend::send(). The parsing sits apart in models() and response(), which work on a body
 * alone and need no server. No state is kept between calls.
 */
#include "scribwell/core/LLM/OllamaClient.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/Utf8.h"

namespace scribwell {

using nlohmann::json;

std::vector<OllamaClient::Model> OllamaClient::listModels(const std::string& baseURL, double timeoutSeconds,
                                                          std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = OpenAICompatible::url(baseURL, "api/tags");
    request.connectTimeoutSeconds = timeoutSeconds;
    request.idleTimeoutSeconds = timeoutSeconds;
    auto answer = LLMBackend::send(request, "ollama", stop);
    if (answer.status >= 200 && answer.status <= 299) return models(answer.body);
    throw LLMError::http(answer.status, LLMBackend::text(answer.body));
}

std::vector<OllamaClient::Model> OllamaClient::models(const std::string& body) {
    json root = json::parse(body);  // a parse failure goes to the caller as it is
    if (!root.is_object() || !root.contains("models") || !root["models"].is_array())
        throw LLMError::malformedResponse("ollama");
    // The list is checked as a whole first: one entry that is no object rejects the entire answer,
    // whereas an entry without a text name is merely left out below.
    for (const auto& entry : root["models"])
        if (!entry.is_object()) throw LLMError::malformedResponse("ollama");
    std::vector<Model> list;
    for (const auto& entry : root["models"]) {
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        Model model;
        model.name = name->get<std::string>();
        if (auto size = entry.find("size"); size != entry.end() && size->is_number()) {
            double value = size->get<double>();
            // Converting a double outside the int64_t range is undefined behaviour, so sizes are
            // clamped just inside the limits: 1e19 becomes INT64_MAX.
            model.bytes = value > 9.2e18 ? INT64_MAX : value < -9.2e18 ? INT64_MIN : static_cast<int64_t>(value);
        }
        if (auto r = entry.find("remote_model"); r != entry.end() && r->is_string()) model.remoteModel = r->get<std::string>();
        if (auto r = entry.find("remote_host"); r != entry.end() && r->is_string()) model.remoteHost = r->get<std::string>();
        list.push_back(std::move(model));
    }
    return list;
}

// Estimates one token per three bytes, adds 4096 for the answer and rounds up to a multiple of
// 4096. With 30000 bytes, q is 10000 and 18191 / 4096 * 4096 gives 16384. The result lies between
// 8192 and 32768; the early return keeps that lower bound, since q = 0 would give 4096.
int OllamaClient::contextSize(const std::string& system, const std::string& prompt) {
    size_t n = system.size() + prompt.size();
    if (n <= 2) return 8192;
    size_t q = n / 3;
    size_t size = (q + 8191) / 4096 * 4096;
    return static_cast<int>(std::min<size_t>(size, 32768));
}

std::string OllamaClient::chat(const std::string& baseURL, const std::string& model, const std::string& system,
                               const std::string& prompt, std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = OpenAICompatible::url(baseURL, "api/chat");
    // Without streaming the connection can stay silent until the whole answer is made, hence an
    // idle limit of 30 minutes.
    request.idleTimeoutSeconds = chatTimeout;
    request.headers = {{"content-type", "application/json"}};
    json body = {{"model", model},
                 {"messages", json::array({{{"role", "system"}, {"content", system}},
                                           {{"role", "user"}, {"content", prompt}}})},
                 {"stream", false},
                 {"think", false},
                 {"options", {{"temperature", 0.2}, {"num_ctx", contextSize(system, prompt)}}}};
    // By default dump() throws on invalid UTF-8; the replace handler puts U+FFFD in its place, so
    // a damaged transcript can still be sent.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    auto answer = LLMBackend::send(request, "ollama", stop);
    return response(answer.body, answer.status);
}

std::string OllamaClient::response(const std::string& body, int statusCode) {
    // Parsing without exceptions gives a discarded value that is no object. An error page that
    // isn't JSON is therefore reported with its status and raw text, and a 2xx body that isn't
    // JSON as malformed.
    json root = json::parse(body, nullptr, false);
    if (statusCode < 200 || statusCode > 299) {
        if (root.is_object() && root.contains("error") && root["error"].is_string())
            throw LLMError::http(statusCode, root["error"].get<std::string>());
        throw LLMError::http(statusCode, LLMBackend::text(body));
    }
    if (!root.is_object() || !root.contains("message") || !root["message"].is_object() ||
        !root["message"].contains("content") || !root["message"]["content"].is_string())
        throw LLMError::malformedResponse("ollama");
    std::string content = root["message"]["content"].get<std::string>();
    // White space alone counts as no answer, but a real answer is returned untrimmed.
    if (utf8::trimmed(content).empty()) throw LLMError::emptyResponse("ollama");
    return content;
}

bool OllamaClient::isLocal(const std::string& baseURL) {
    std::string scheme, host;
    if (!OpenAICompatible::split(baseURL, scheme, host)) return false;
    return OpenAICompatible::isLocalHost(host);
}

}  // namespace scribwell
