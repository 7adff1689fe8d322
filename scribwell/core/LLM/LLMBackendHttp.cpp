// The back-ends reached over HTTP: the Anthropic messages API, any
// chat-completions server, the free summary server and a local model server.
// Keys travel only in request headers, to the origin they belong to, and are
// never part of an error text.
#include <nlohmann/json.hpp>

#include "platform/net/HttpClient.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMEndpoints.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OllamaClient.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/VeskySummaries.h"

namespace scribwell {

using nlohmann::json;

namespace {
// By default dump throws on a string that isn't valid UTF-8. The replace handler writes the
// replacement character instead, so one bad byte in a prompt doesn't stop the request.
std::string encode(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

// A chat-completions request of back-end `name`.
std::string chatCompletions(const std::string& baseURL, const std::string& key, const std::string& model,
                            const std::string& system, const std::string& prompt, const std::string& name,
                            std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = OpenAICompatible::url(baseURL, "chat/completions");
    request.idleTimeoutSeconds = LLMBackend::requestTimeout;
    request.headers = {{"content-type", "application/json"}};
    // The key is set as the bearer token and not in the header list, while anthropicCall uses a
    // header of its own.
    request.bearerToken = key;
    request.body = encode({{"model", model},
                           {"messages", json::array({{{"role", "system"}, {"content", system}},
                                                     {{"role", "user"}, {"content", prompt}}})}});
    auto answer = LLMBackend::send(request, name, stop);
    // Only 200 is accepted, so even another 2xx status ends as an http error carrying the body's
    // text.
    if (answer.status != 200) throw LLMError::http(answer.status, LLMBackend::text(answer.body));

    // With exceptions off, invalid JSON gives a discarded value, which fails is_object and so ends
    // as a malformed response instead of a parse exception.
    json root = json::parse(answer.body, nullptr, false);
    if (!root.is_object() || !root.contains("choices") || !root["choices"].is_array() || root["choices"].empty())
        throw LLMError::malformedResponse("openai-api");
    const auto& first = root["choices"][0];
    // The order of these tests matters: first is const, and operator[] on a const object requires
    // that the key exists. A content of null is refused too, as it isn't a string.
    if (!first.is_object() || !first.contains("message") || !first["message"].is_object() ||
        !first["message"].contains("content") || !first["message"]["content"].is_string())
        throw LLMError::malformedResponse("openai-api");
    return first["message"]["content"].get<std::string>();
}
}  // namespace

// Every request in this file that is built here goes through this method, which sets the redirect
// scope on a copy, so no caller can forget it. That keeps both the key and the meeting text in the
// body at the origin. Only a refused redirect is translated; other exceptions pass unchanged, so
// LLMError's classifiers can still read their codes.
platform::HttpResponse LLMBackend::send(const platform::HttpRequest& request, const std::string& name,
                                        std::stop_token stop) {
    platform::HttpRequest sameOrigin = request;
    sameOrigin.redirectScope = platform::RedirectScope::sameOrigin;
    try {
        return platform::HttpClient::send(sameOrigin, stop);
    } catch (const platform::RedirectRefused& refused) {
        throw LLMError::redirected(name, refused.from(), refused.target());
    }
}

// Differs from a chat-completions request in two ways: the key travels in x-api-key, and the
// system text is a top-level field, not a message. max_tokens bounds the length of the answer.
std::string LLMBackend::anthropicCall(const std::string& key, const std::string& model, const std::string& system,
                                      const std::string& prompt, std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = OpenAICompatible::url(LLMEndpoints::current().anthropicBaseURL, "v1/messages");
    request.idleTimeoutSeconds = requestTimeout;
    request.headers = {{"content-type", "application/json"}, {"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    request.body = encode({{"model", model},
                           {"max_tokens", 8000},
                           {"system", system},
                           {"messages", json::array({{{"role", "user"}, {"content", prompt}}})}});
    auto answer = send(request, "anthropic-api", stop);
    if (answer.status != 200) throw LLMError::http(answer.status, text(answer.body));

    json root = json::parse(answer.body, nullptr, false);
    if (!root.is_object() || !root.contains("content") || !root["content"].is_array())
        throw LLMError::malformedResponse("anthropic-api");
    // All blocks are checked before any text is gathered, so one entry that isn't an object
    // refuses the whole answer: a text block followed by the number 5 throws and returns no
    // partial text.
    for (const auto& block : root["content"])
        if (!block.is_object()) throw LLMError::malformedResponse("anthropic-api");
    std::string result;
    // An answer may come in several blocks. Text blocks are joined without a separator, "Hel" and
    // "lo" giving "Hello", and blocks of other types are skipped. If none holds text the result is
    // an empty string, not an error.
    for (const auto& block : root["content"]) {
        auto type = block.find("type");
        if (type == block.end() || !type->is_string() || type->get<std::string>() != "text") continue;
        auto t = block.find("text");
        if (t != block.end() && t->is_string()) result += t->get<std::string>();
    }
    return result;
}

std::string LLMBackend::openAICall(const std::string& baseURL, const std::string& key, const std::string& model,
                                   const std::string& system, const std::string& prompt, std::stop_token stop) {
    return chatCompletions(baseURL, key, model, system, prompt, "openai-api", stop);
}

std::string LLMBackend::veskyCall(const std::string& system, const std::string& prompt, std::stop_token stop) {
    // Fetched outside the try block, so a failure to get a token is passed on without reaching the
    // handler that forgets one.
    auto token = VeskySummaries::token(stop);
    try {
        return chatCompletions(LLMEndpoints::current().veskyBaseURL, token, "gpt-5-mini", system, prompt, "vesky",
                               stop);
    } catch (const LLMError& error) {
        // The server no longer knows this token: the next call registers anew.
        if (error.kind() == LLMError::Kind::http && error.status() == 401) VeskySummaries::forget();
        // The failed call isn't repeated here. The bare throw passes on the original error with
        // its 401 status.
        throw;
    }
}

std::string LLMBackend::ollamaCall(const std::string& baseURL, const std::string& model, const std::string& system,
                                   const std::string& prompt, std::stop_token stop) {
    return OllamaClient::chat(baseURL, model, system, prompt, stop);
}

}  // namespace scribwell
