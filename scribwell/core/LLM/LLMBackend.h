#pragma once
// One language-model back-end of the chain every feature asks in turn
// (summaries, speaker names, questions, dictation tidy-up), the narrowing of
// a list to the user's choice, and the discovery of what is usable now.
//
// A back-end's `call` may run from any thread; it throws LLMError,
// platform::NetError (transport), std::system_error (POSIX),
// Subprocess::Failure, OpenAICompatible::EndpointError or
// platform::CancelledError.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
struct HttpRequest;
struct HttpResponse;
}  // namespace platform

namespace scribwell {

class LLMBackend {
public:
    using Call = std::function<std::string(const std::string& system, const std::string& prompt, std::stop_token stop)>;

    LLMBackend(std::string name, std::optional<std::string> model, std::optional<int> promptLimit,
               bool isUnchosenFallback);
    virtual ~LLMBackend();

    // "claude-cli", "anthropic-api", "codex-cli", "openai-api", "vesky", "ollama".
    const std::string& name() const { return name_; }
    // Absent: the back-end's own default model.
    const std::optional<std::string>& model() const { return model_; }
    // The largest prompt in characters; absent: no limit.
    std::optional<int> promptLimit() const { return promptLimit_; }
    // In the list only as a last resort the user did not ask for.
    bool isUnchosenFallback() const { return isUnchosenFallback_; }

    // The request itself: system text and prompt in, the answer out.
    virtual std::string call(const std::string& system, const std::string& prompt, std::stop_token stop = {}) const = 0;

    // A back-end whose call is `call`.
    static std::shared_ptr<LLMBackend> make(std::string name, std::optional<std::string> model,
                                            std::optional<int> promptLimit, bool isUnchosenFallback, Call call);

    using List = std::vector<std::shared_ptr<LLMBackend>>;

    // "auto": the list unchanged; any other text: the back-ends of exactly that name.
    static List chain(const std::string& preference, const List& backends);

    // The back-ends usable now, in chain order, narrowed to `preference`.
    // Never throws; may run short child processes on the first lookup of a tool.
    static List available(const std::string& preference, const std::optional<std::string>& anthropicModel,
                          const std::optional<std::string>& openAIModel);

    // ----- Command-line tools -----------------------------------------------
    static constexpr double toolTimeLimit = 1800;

    static std::vector<std::string> claudeArguments(const std::string& system, const std::optional<std::string>& model);
    static std::vector<std::string> codexArguments(const std::filesystem::path& output,
                                                   const std::optional<std::vector<std::string>>& mcpServers);
    // The MCP server names of the user's codex configuration; empty when it
    // can't be read; absent when it mentions servers that can't be named.
    static std::optional<std::vector<std::string>> codexMCPServers();
    static std::optional<std::vector<std::string>> mcpServerNames(const std::string& toml);
    // Runs a tool with `input` on standard input; its standard output on exit
    // status 0, else LLMError::exit with an excerpt of both streams.
    static std::string run(const std::string& executable, const std::vector<std::string>& arguments,
                           const std::string& input, double timeoutSeconds, std::stop_token stop = {});

    static std::string claudeCall(const std::string& executable, const std::optional<std::string>& model,
                                  const std::string& system, const std::string& prompt, std::stop_token stop);
    static std::string codexCall(const std::string& executable, const std::string& system, const std::string& prompt,
                                 std::stop_token stop);

    // ----- HTTP APIs -----------------------------------------------------------
    static constexpr double requestTimeout = 600;

    static std::string anthropicCall(const std::string& key, const std::string& model, const std::string& system,
                                     const std::string& prompt, std::stop_token stop);
    static std::string openAICall(const std::string& baseURL, const std::string& key, const std::string& model,
                                  const std::string& system, const std::string& prompt, std::stop_token stop);
    static std::string veskyCall(const std::string& system, const std::string& prompt, std::stop_token stop);
    static std::string ollamaCall(const std::string& baseURL, const std::string& model, const std::string& system,
                                  const std::string& prompt, std::stop_token stop);

    // A request of back-end `name` (as `name()` gives it). A redirect away
    // from the server's own origin is not followed: it throws
    // LLMError::redirected naming the back-end.
    static platform::HttpResponse send(const platform::HttpRequest& request, const std::string& name,
                                       std::stop_token stop);

    // An error body's excerpt: its first 400 bytes as UTF-8, bad bytes replaced.
    static std::string text(const std::string& data);

private:
    std::string name_;
    std::optional<std::string> model_;
    std::optional<int> promptLimit_;
    bool isUnchosenFallback_;
};

}  // namespace scribwell
