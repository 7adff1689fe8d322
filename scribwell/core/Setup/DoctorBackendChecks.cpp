// The summary and speaker-names checks of the health report: which
// language-model back-end would receive meeting text, whether it can answer,
// and where the text goes.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/DetachedWork.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/OpenAICompatible.h"
#include "scribwell/core/LLM/Tooling.h"
#include "scribwell/core/Setup/DoctorReport.h"
#include "scribwell/core/Setup/SetupSelection.h"

namespace scribwell {
namespace {
// The names evaluate() accepts besides "auto". A new back-end needs an entry here as well as a
// branch in problem(): without the entry, evaluate() turns the name away before problem() is
// asked. The list is one static object, so begin() and end() taken from separate calls belong to
// the same vector.
const std::vector<std::string>& knownNames() {
    static const std::vector<std::string> names{"claude-cli", "anthropic-api", "codex-cli",
                                                "openai-api", "ollama",        "vesky"};
    return names;
}

// Puts the separator before each part but the first: "a" and "b" with ", " give "a, b", and no
// parts give an empty string.
std::string joinedWith(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

// When the load yields nothing, an empty JSON object stands in, so that the settings and key
// lookups below still have an object to read.
Config::Object loadedOrEmpty() {
    auto object = Config::load();
    return object ? object : Config::Object(nlohmann::json::object());
}

// A tool counts as running only when it is found and has given a version; a program that is there
// but gives none counts as not running.
bool toolRuns(const std::string& tool) {
    auto path = Tooling::path(tool);
    return path && Tooling::Cache::shared().version(tool, *path).has_value();
}
}  // namespace

// Gathers facts for the summary route alone. With no route, evaluate() leaves the check at ok, so
// a summary that is switched off is not reported as a problem.
Check DoctorReport::checkSummary() {
    const auto route = summaryRoute();
    const auto facts = gatherFacts({route});
    return evaluate("summary", route, facts, Config::summary(Config::load()));
}

// The two levels of the optional mean different things: no outer value drops the line from the
// report, since the names use the summary's back-end and its check covers them, while an empty
// inner route keeps the line and shows it as ok.
std::optional<Check> DoctorReport::checkSpeakerNames() {
    const auto route = namesRoute();
    if (!route) return std::nullopt;
    if (!*route) return Check{"speaker names", CheckStatus::ok(), {}, {}};
    const auto facts = gatherFacts({*route});
    return evaluate("speaker names", *route, facts, Config::summary(Config::load()));
}

// No route means that no summary model is to be asked, either because summaries are off or because
// the back-end is "none".
std::optional<MeetingEgress::Route> DoctorReport::summaryRoute() {
    const auto settings = Config::summary(Config::load());
    if (!settings.enabled || settings.backend == "none") return std::nullopt;
    return MeetingEgress::Route{settings.backend, settings.configuredModel};
}

std::optional<std::optional<MeetingEgress::Route>> DoctorReport::namesRoute() {
    const auto names = Config::speakerNames();
    if (names.backend == "summary") return std::nullopt;
    return MeetingEgress::route(MeetingEgress::Purpose::names, Config::summary(Config::load()), names);
}

// Turns back-end names into the programs behind them. Other back-ends need no program here, so a
// route of just "ollama" gives an empty list.
std::vector<std::string> DoctorReport::toolsFor(const std::vector<std::optional<MeetingEgress::Route>>& routes) {
    const auto candidates = candidatesOf(routes);
    std::vector<std::string> tools;
    if (candidates.count("claude-cli")) tools.push_back("claude");
    if (candidates.count("codex-cli")) tools.push_back("codex");
    return tools;
}

// Runs ahead of the summary checks, in the background task run() starts. The versions it reads are
// dropped here; what counts is that they go through the shared cache toolRuns() asks later.
void DoctorReport::findBackendTools() {
    std::vector<std::optional<MeetingEgress::Route>> routes{summaryRoute()};
    if (auto names = namesRoute()) routes.push_back(*names);
    // Both command-line tools are looked for with one login shell.
    for (const auto& [tool, path] : Tooling::paths(toolsFor(routes)))
        if (path) Tooling::Cache::shared().version(tool, *path);
}

// Collects every back-end the routes might use, with "auto" standing for the whole chain. The set
// removes duplicates but loses the chain's order, so it only answers whether a back-end is wanted;
// readyBackends() goes back to the chain for the order.
std::set<std::string> DoctorReport::candidatesOf(const std::vector<std::optional<MeetingEgress::Route>>& routes) {
    std::set<std::string> candidates;
    for (const auto& route : routes) {
        if (!route) continue;
        if (route->preference == "auto")
            candidates.insert(SetupSelection::chain().begin(), SetupSelection::chain().end());
        else
            candidates.insert(route->preference);
    }
    return candidates;
}

DoctorReport::ModelFacts DoctorReport::gatherFacts(const std::vector<std::optional<MeetingEgress::Route>>& routes) {
    const auto candidates = candidatesOf(routes);
    // Both command-line tools are looked for with one login shell.
    Tooling::paths(toolsFor(routes));
    const auto settings = Config::summary(loadedOrEmpty());
    // Each probe is skipped when its back-end is no candidate. A false claudeRuns or codexRuns can
    // therefore also mean "not asked", and the facts should be read only for the routes they were
    // gathered for.
    return factsFrom(candidates.count("claude-cli") && toolRuns("claude"),
                     candidates.count("codex-cli") && toolRuns("codex"),
                     candidates.count("ollama") ? ollamaStatus(settings.ollamaBaseURL) : OllamaStatus{});
}

// Joins probe results handed in by the caller with what the config and the stored keys say. It
// starts no tool and doesn't ask Ollama itself.
DoctorReport::ModelFacts DoctorReport::factsFrom(bool claudeRuns, bool codexRuns, OllamaStatus ollama,
                                                 platform::ThisComputer::Lookup names) {
    ModelFacts facts;
    facts.claudeRuns = claudeRuns;
    facts.codexRuns = codexRuns;
    facts.anthropicKey = Config::anthropicKey().has_value();
    const auto config = loadedOrEmpty();
    facts.openAIKey = Credentials::summaryOpenAIKey(config).has_value();
    const auto settings = Config::summary(config);
    try {
        // Called for its refusal alone: the resulting URL is dropped, and the text of an exception
        // becomes the reason problem() shows for openai-api.
        OpenAICompatible::url(settings.openAIBaseURL, "models", names);
    } catch (const std::exception& e) {
        facts.openAIEndpointProblem = e.what();
    }
    facts.ollama = std::move(ollama);
    return facts;
}

// Keeps the order of the chain, so the first entry is the one evaluate() names as the back-end in
// use and the rest are its fallbacks.
std::vector<std::string> DoctorReport::readyBackends(const std::optional<MeetingEgress::Route>& route,
                                                     const ModelFacts& facts, const Config::SummarySettings& settings) {
    if (!route) return {};
    const bool automatic = route->preference == "auto";
    const std::vector<std::string> candidates = automatic ? SetupSelection::chain() : std::vector{route->preference};
    std::vector<std::string> ready;
    for (const auto& candidate : candidates)
        if (!problem(candidate, facts, settings)) ready.push_back(candidate);
    return ready;
}

DoctorReport::OllamaStatus DoctorReport::ollamaStatus(const std::string& baseURL) {
    try {
        // The address is tested before anything is sent to it, and a refusal keeps its own kind so
        // that the remedy can point at the setting rather than at starting Ollama.
        OpenAICompatible::url(baseURL, "api/tags");
    } catch (const std::exception& e) {
        return {OllamaStatus::Kind::refused, e.what(), {}};
    }
    // Where the current home has tool discovery off, no request is made and Ollama is reported as
    // unreachable.
    if (!Home::current().discoversTools) return {OllamaStatus::Kind::unreachable, {}, {}};

    // The probe may outlive the wait; it owns its share of the box.
    struct Box {
        std::mutex lock;
        std::condition_variable signalled;
        bool done = false;
        std::optional<std::vector<OllamaClient::Model>> models;
    };
    auto box = std::make_shared<Box>();
    // The thread takes the box and the address by value: when the wait below gives up first, this
    // function's locals are gone while the probe is still running.
    platform::DetachedWork::start([box, baseURL] {
        std::optional<std::vector<OllamaClient::Model>> models;
        // A failed listing leaves models empty but still goes on to set done, so the waiting side
        // learns of it at once instead of sitting out its five seconds.
        try {
            models = OllamaClient::listModels(baseURL, 2);
        } catch (const std::exception&) {
        }
        std::lock_guard guard(box->lock);
        box->models = std::move(models);
        box->done = true;
        box->signalled.notify_all();
    });
    std::unique_lock guard(box->lock);
    // The predicate covers a probe that finishes before the wait begins, as well as spurious
    // wake-ups. Both a timeout and an empty result end as unreachable. The lock is held again once
    // the wait returns, so models is read under it.
    if (!box->signalled.wait_for(guard, std::chrono::seconds(5), [&] { return box->done; }) || !box->models)
        return {OllamaStatus::Kind::unreachable, {}, {}};
    return {OllamaStatus::Kind::running, {}, *box->models};
}

// Nothing means the back-end can be used. Otherwise the first text says what is wrong and the
// second what to do, which evaluate() places in the status and the remediation.
std::optional<std::pair<std::string, std::string>> DoctorReport::problem(const std::string& backend,
                                                                         const ModelFacts& facts,
                                                                         const Config::SummarySettings& settings) {
    using P = std::pair<std::string, std::string>;
    if (backend == "claude-cli") {
        if (!facts.claudeRuns)
            return P{"the claude CLI is not installed or does not run",
                     "install Claude Code and sign in, or choose another backend"};
        return std::nullopt;
    }
    if (backend == "codex-cli") {
        if (!facts.codexRuns)
            return P{"the codex CLI is not installed or does not run",
                     "install Codex and sign in, or choose another backend"};
        return std::nullopt;
    }
    if (backend == "vesky") return std::nullopt;
    if (backend == "anthropic-api") {
        if (!facts.anthropicKey) return P{"no Anthropic key", "paste an Anthropic key in Setup"};
        return std::nullopt;
    }
    if (backend == "openai-api") {
        // The address comes before the key: with both wrong, the refused address is the one
        // reported.
        if (facts.openAIEndpointProblem)
            return P{"the OpenAI Base URL is refused: " + *facts.openAIEndpointProblem, "fix summary.openai_base_url"};
        if (!facts.openAIKey) return P{"no OpenAI key", "paste an OpenAI key in Setup"};
        return std::nullopt;
    }
    if (backend == "ollama") {
        switch (facts.ollama.kind) {
            case OllamaStatus::Kind::refused:
                return P{"the Ollama Base URL is refused: " + facts.ollama.reason, "fix summary.ollama_base_url"};
            case OllamaStatus::Kind::running:
                // A server that answers is not enough; the configured model has to be among those
                // it listed.
                if (!SetupSelection::ollamaModel(settings.ollamaModel, facts.ollama.models))
                    return P{"Ollama is running but " + settings.ollamaModel + " is not pulled",
                             "ollama pull " + settings.ollamaModel};
                return std::nullopt;
            case OllamaStatus::Kind::notAsked: return P{"Ollama was not asked", "run scribwell doctor"};
            case OllamaStatus::Kind::unreachable:
                return P{"nothing answers at " + settings.ollamaBaseURL, "start Ollama, or fix summary.ollama_base_url"};
        }
    }
    // Reached by a name that no branch above handles, so an unknown back-end counts as a problem
    // and never as ready.
    return P{backend + " is not a backend Vesk knows", "choose another backend"};
}

// Judges a route in order: none, an unknown name, something ready, nothing ready. The worst
// outcome is a warning, so a missing back-end doesn't stop canContinueIntoSetup().
Check DoctorReport::evaluate(const std::string& name, const std::optional<MeetingEgress::Route>& route,
                             const ModelFacts& facts, const Config::SummarySettings& settings) {
    Check check{name, CheckStatus::ok(), {}, {}};
    if (!route) return check;
    const auto& preference = route->preference;
    const bool automatic = preference == "auto";
    if (!automatic && std::find(knownNames().begin(), knownNames().end(), preference) == knownNames().end()) {
        check.status =
            CheckStatus::warn("backend \"" + preference + "\" is not one Vesk knows — " + "no model will be asked");
        check.remediation = "set it to auto or one of " + joinedWith(knownNames(), ", ");
        return check;
    }
    const std::vector<std::string> candidates = automatic ? SetupSelection::chain() : std::vector{preference};
    const std::vector<std::string> ready = readyBackends(route, facts, settings);
    std::vector<std::pair<std::string, std::string>> problems;
    for (const auto& candidate : candidates)
        if (auto p = problem(candidate, facts, settings)) problems.push_back(*p);
    if (!ready.empty()) {
        std::string text = "via " + ready.front();
        // With claude-cli and ollama ready, the text is "via claude-cli (then ollama)".
        if (ready.size() > 1)
            text += " (then " + joinedWith(std::vector<std::string>(ready.begin() + 1, ready.end()), ", ") + ")";
        // Where the transcript goes is judged by the first ready back-end alone; a fallback named
        // after it doesn't change the verdict.
        if (ready.front() != "ollama") {
            check.status = CheckStatus::warn(text + " · the transcript leaves this machine");
            return check;
        }
        if (facts.ollama.kind == OllamaStatus::Kind::running) {
            auto model = SetupSelection::ollamaModel(settings.ollamaModel, facts.ollama.models);
            // This comes before the address test because a cloud model is reached through the
            // Ollama server: a local address would otherwise pass as keeping the text here.
            if (model && (model->remoteModel || model->remoteHost)) {
                check.status = CheckStatus::warn(text + " · " + settings.ollamaModel +
                                                 " is an Ollama cloud model, so the " +
                                                 "transcript leaves this machine");
                return check;
            }
        }
        if (OllamaClient::isLocal(settings.ollamaBaseURL)) return check;
        check.status = CheckStatus::warn(text + " · the transcript goes to " + settings.ollamaBaseURL);
        return check;
    }
    if (!automatic) {
        // A single candidate that is not ready has left exactly one entry in problems, so front()
        // has something to read.
        check.status = CheckStatus::warn(problems.front().first);
        check.remediation = problems.front().second;
        return check;
    }
    std::vector<std::string> texts;
    for (const auto& p : problems) texts.push_back(p.first);
    check.status = CheckStatus::warn("no backend is ready — " + joinedWith(texts, "; "));
    check.remediation =
        "paste a key in Setup, install the claude or codex CLI, or start Ollama — or set summary.enabled=false";
    return check;
}

}  // namespace scribwell
