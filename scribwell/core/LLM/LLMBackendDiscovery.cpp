// Which language-model back-ends are usable right now, in the order they are
// tried, with the model and prompt limit each carries.
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMKeys.h"
#include "scribwell/core/LLM/Tooling.h"

namespace scribwell {

// Lists each back-end whose tool or key is found and leaves the final selection to chain. Each
// entry's function holds its own copies of path, key, address and model, so it can be called after
// this method has returned and keeps the values found now.
LLMBackend::List LLMBackend::available(const std::string& preference, const std::optional<std::string>& anthropicModel,
                                       const std::optional<std::string>& openAIModel) {
    Home home = Home::current();
    // A Home that brings its own language models answers alone: no settings are loaded, no tools
    // are looked up, and chain isn't applied to its list.
    if (home.languageModels) return home.languageModels(preference);

    List list;
    // Entries are added one by one, so a throw keeps those already listed. If the lookup of the
    // Anthropic key throws, claude-cli is still offered; if Config::load throws, the list handed
    // to chain is empty.
    try {
        const Config::Object loaded = Config::load();
        const auto settings = Config::summary(loaded);

        if (auto claude = Tooling::path("claude")) {
            // The model may stay unset here, as claudeArguments then leaves out --model.
            list.push_back(make("claude-cli", anthropicModel, std::nullopt, false,
                                [path = *claude, model = anthropicModel](const std::string& system,
                                                                         const std::string& prompt, std::stop_token stop) {
                                    return claudeCall(path, model, system, prompt, stop);
                                }));
        }
        if (auto key = Config::anthropicKey()) {
            // Unlike the command-line tool, the API request always names a model, so the
            // configured one fills in when the caller gave none.
            std::string model = anthropicModel.value_or(settings.model);
            list.push_back(make("anthropic-api", model, std::nullopt, false,
                                [key = *key, model](const std::string& system, const std::string& prompt,
                                                    std::stop_token stop) {
                                    return anthropicCall(key, model, system, prompt, stop);
                                }));
        }
        if (auto codex = Tooling::path("codex")) {
            // Neither model parameter applies here: codexCall takes no model.
            list.push_back(make("codex-cli", std::nullopt, std::nullopt, false,
                                [path = *codex](const std::string& system, const std::string& prompt,
                                                std::stop_token stop) { return codexCall(path, system, prompt, stop); }));
        }
        // An unset configuration is replaced by an empty JSON object, so the key lookup always
        // receives an object.
        if (auto key = LLMKeys::summaryOpenAIKey(loaded ? loaded : Config::Object(Config::Json::object()))) {
            std::string model = openAIModel.value_or(settings.openAIModel);
            // Address and key are captured together from the same lookup, so the key goes to the
            // server configured beside it.
            list.push_back(make("openai-api", model, std::nullopt, false,
                                [base = settings.openAIBaseURL, key = *key, model](
                                    const std::string& system, const std::string& prompt, std::stop_token stop) {
                                    return openAICall(base, key, model, system, prompt, stop);
                                }));
        }
        // Offered only when asked for by name; with any other preference it isn't in the list at
        // all.
        if (preference == "vesky") {
            list.push_back(make("vesky", "gpt-5-mini", std::nullopt, false,
                                [](const std::string& system, const std::string& prompt, std::stop_token stop) {
                                    return veskyCall(system, prompt, stop);
                                }));
        }
        // Ollama is listed without a check that it is running. It is marked as a fallback only if
        // the user neither prefers nor has configured it: preference "ollama" gives false, and so
        // does any preference once ollamaConfigured is set.
        bool fallback = preference != "ollama" && !settings.ollamaConfigured;
        list.push_back(make("ollama", settings.ollamaModel, 36000, fallback,
                            [base = settings.ollamaBaseURL, model = settings.ollamaModel](
                                const std::string& system, const std::string& prompt, std::stop_token stop) {
                                return ollamaCall(base, model, system, prompt, stop);
                            }));
    } catch (const std::exception&) {
        // Discovery never fails; what could not be looked at is left out.
    }
    return chain(preference, list);
}

}  // namespace scribwell
