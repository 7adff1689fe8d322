/*
 * Supplies the summary server's bearer token. A stored token is returned without network traffic;
 * otherwise one registration request is sent, its answer checked, and the token saved for later
 * calls. Deleting the file makes the next call register again.
 */
#include "scribwell/core/LLM/VeskySummaries.h"

#include <nlohmann/json.hpp>

#include "platform/fs/AtomicFile.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMEndpoints.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/LLMKeys.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/Utf8.h"

namespace scribwell {

std::filesystem::path VeskySummaries::tokenFile() { return Config::keysDir() / "vesky-summary"; }

std::string VeskySummaries::token(std::stop_token stop) {
    if (auto stored = Config::secret(tokenFile())) return *stored;

    const auto endpoints = LLMEndpoints::current();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = OpenAICompatible::url(endpoints.veskyBaseURL, "register");
    request.connectTimeoutSeconds = registerTimeout;
    request.idleTimeoutSeconds = registerTimeout;
    auto answer = LLMBackend::send(request, "vesky", stop);
    if (answer.status != 200) throw LLMError::http(answer.status, errorMessage(answer.body));

    // Parsing with exceptions off yields a discarded value for bad JSON, which is not an object
    // and so ends in the same error as a missing token.
    auto root = nlohmann::json::parse(answer.body, nullptr, false);
    if (!root.is_object() || !root.contains("token") || !root["token"].is_string())
        throw LLMError::malformedResponse("vesky");
    auto token = root["token"].get<std::string>();
    // Checked before the write, so an answer of the wrong form is never stored and reused.
    if (!token.starts_with(endpoints.veskyTokenPrefix)) throw LLMError::malformedResponse("vesky");
    LLMKeys::writeSecret(token, tokenFile());
    return token;
}

void VeskySummaries::forget() {
    std::error_code ignored;
    std::filesystem::remove(tokenFile(), ignored);
}

// Prefers the string at error.message, as in {"error":{"message":"busy"}}, which gives "busy". Any
// other body is cut to 300 bytes and then repaired, in that order, since the cut can split a
// character.
std::string VeskySummaries::errorMessage(const std::string& body) {
    auto root = nlohmann::json::parse(body, nullptr, false);
    if (root.is_object() && root.contains("error") && root["error"].is_object() && root["error"].contains("message") &&
        root["error"]["message"].is_string())
        return root["error"]["message"].get<std::string>();
    return utf8::repaired(std::string_view(body).substr(0, 300));
}

}  // namespace scribwell
