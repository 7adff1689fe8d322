/*
 * Chooses the back-end preference and model for a purpose and condenses everything behind that
 * choice into a short hash. fingerprint() loads the configuration, asks route() for the choice,
 * then hashes it with the back-ends available for it, the server addresses, the key digests and,
 * for a summary, its template and language. Summarizer stores that hash when it gives up on a
 * summary. No state is held between calls.
 */
#include "scribwell/core/LLM/MeetingEgress.h"

#include <vector>

#include "platform/crypto/Sha256.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMKeys.h"

namespace scribwell {

std::string MeetingEgress::word(Purpose purpose) {
    switch (purpose) {
        case Purpose::summary:
            return "summary";
        case Purpose::names:
            return "speaker_names";
        case Purpose::chat:
            return "chat";
    }
    return "summary";
}

std::optional<MeetingEgress::Route> MeetingEgress::route(Purpose purpose, const Config::SummarySettings& summary,
                                                         const Config::SpeakerNamesSettings& names) {
    std::optional<Route> summaryRoute;
    if (summary.enabled && summary.backend != "none") summaryRoute = Route{summary.backend, summary.configuredModel};
    // Summary and chat share one route; only names can have a back-end of its own.
    if (purpose != Purpose::names) return summaryRoute;

    if (!names.enabled || names.backend == "none") return std::nullopt;
    // Following the summary also means following its switch: with summaries off, "summary" yields
    // no route, while a back-end named outright below still works.
    if (names.backend == "summary") {
        if (!summaryRoute) return std::nullopt;
        return Route{summaryRoute->preference, names.model ? names.model : summaryRoute->anthropicModel};
    }
    return Route{names.backend, names.model ? names.model : summary.configuredModel};
}

std::string MeetingEgress::digest(const std::string& text) { return platform::Sha256::hex(text); }

std::optional<std::string> MeetingEgress::fingerprint(Purpose purpose) {
    const Config::Object loaded = Config::load();
    auto chosen = route(purpose, Config::summary(loaded), Config::speakerNames());
    if (!chosen) return std::nullopt;

    const auto summary = Config::summary(Config::load());
    // A missing value becomes "-" so that each part keeps its place in the list.
    std::vector<std::string> parts = {word(purpose), chosen->preference, chosen->anthropicModel.value_or("-")};
    for (const auto& backend : LLMBackend::available(chosen->preference, chosen->anthropicModel, std::nullopt))
        parts.push_back(backend->name() + "=" + backend->model().value_or("-"));
    parts.push_back(summary.openAIBaseURL);
    parts.push_back(summary.ollamaBaseURL);
    auto anthropic = Config::anthropicKey();
    parts.push_back(anthropic ? digest(*anthropic) : "-");
    auto openAI = LLMKeys::summaryOpenAIKey(loaded ? loaded : Config::Object(Config::Json::object()));
    parts.push_back(openAI ? digest(*openAI) : "-");
    if (purpose == Purpose::summary) {
        parts.push_back(summary.summaryTemplate);
        parts.push_back(summary.language.value_or("-"));
    }
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator keeps neighbouring parts apart: "ab","c" and "a","bc" would otherwise join
        // to the same text and the same hash.
        if (i) joined += '\x1f';
        joined += parts[i];
    }
    return digest(joined).substr(0, 16);
}

}  // namespace scribwell
