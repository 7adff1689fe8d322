/*
 * Turns errors, durations, setting changes and model names into words from fixed sets, and drops
 * or generalises whatever falls outside them. One table ties properties to their words and serves
 * the lookups in both directions. An error held by pointer is rethrown so that it can be sorted by
 * its type. A changed setting is looked up by its dotted key in the catalogue, which derives the
 * reportable keys and their allowed values from the settings schema at each call.
 */
#include "scribwell/core/Analytics/Analytics.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/dispatch/Tasks.h"
#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/SettingsSchema.h"
#include "scribwell/core/Engines/GigaAMEngine.h"
#include "scribwell/core/Engines/WhisperEngine.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/OpenAICompatible.h"

namespace scribwell {
namespace {
using P = Analytics::Property;
// A property needs a row here: without one it is missing from allProperties, gets an empty
// rawValue and can't be found by its word. The rows' order is the order allProperties returns.
const std::vector<std::pair<P, const char*>>& propertyNames() {
    static const std::vector<std::pair<P, const char*>> names{
        {P::trigger, "trigger"},           {P::surface, "surface"},         {P::durationBucket, "duration_bucket"},
        {P::liveUsed, "live_used"},        {P::systemAudio, "system_audio"}, {P::engine, "engine"},
        {P::backend, "backend"},           {P::model, "model"},             {P::fallbackUsed, "fallback_used"},
        {P::fromEngine, "from_engine"},    {P::toEngine, "to_engine"},      {P::component, "component"},
        {P::outcome, "outcome"},           {P::asset, "asset"},             {P::artifact, "artifact"},
        {P::reason, "reason"},             {P::setupVersion, "setup_version"}, {P::key, "key"},
        {P::value, "value"},
    };
    return names;
}
}  // namespace

const std::vector<Analytics::Property>& Analytics::allProperties() {
    static const std::vector<Property> all = [] {
        std::vector<Property> out;
        for (const auto& [p, _] : propertyNames()) out.push_back(p);
        return out;
    }();
    return all;
}

std::string Analytics::rawValue(Property property) {
    for (const auto& [p, name] : propertyNames())
        if (p == property) return name;
    return {};
}

// The inverse of rawValue for a property. The match is exact: "live_used" gives liveUsed, while
// "liveUsed" gives none.
std::optional<Analytics::Property> Analytics::property(std::string_view raw) {
    for (const auto& [p, name] : propertyNames())
        if (raw == name) return p;
    return std::nullopt;
}

std::string Analytics::rawValue(Reason reason) {
    // Indexed by the enumerator's number, so the words must stand in the order of Reason:
    // usageLimit is 3 and reads "usage_limit". A reason inserted in the enum alone would shift the
    // words after it and make the last one read past the end.
    static const char* const names[] = {"no_network", "no_key",  "no_model",  "usage_limit", "audio_missing", "audio_too_short",
                                        "refused",    "timed_out", "http_error", "quit",        "unknown"};
    return names[static_cast<int>(reason)];
}

// The first match wins, so the order counts: a usage limit that is also an LLMError would
// otherwise be sorted by its kind and come out as refused, say. What matches no type ends as
// unknown.
Analytics::Reason Analytics::reason(const std::exception& error) {
    if (LLMError::isUsageLimit(error)) return Reason::usageLimit;
    if (dynamic_cast<const platform::CancelledError*>(&error)) return Reason::quit;
    if (auto* net = dynamic_cast<const platform::NetError*>(&error)) {
        switch (net->rawCode()) {
            case -1001: return Reason::timedOut;
            case -1009:  // not connected to the internet
            case -1005:  // network connection lost
            case -1003:  // cannot find host
            case -1004:  // cannot connect to host
            case -1006:  // DNS lookup failed
            case -1018:  // international roaming off
            case -1020:  // data not allowed
            case -1200:  // secure connection failed
                return Reason::noNetwork;
            default: return Reason::unknown;
        }
    }
    if (dynamic_cast<const OpenAICompatible::EndpointError*>(&error)) return Reason::refused;
    if (auto* llm = dynamic_cast<const LLMError*>(&error)) {
        switch (llm->kind()) {
            // A status of 503 gives httpError, a failure on the server's side; 404 gives refused.
            case LLMError::Kind::http: return llm->status() >= 500 ? Reason::httpError : Reason::refused;
            case LLMError::Kind::exit: return llm->isTransient() ? Reason::noNetwork : Reason::unknown;
            case LLMError::Kind::redirected: return Reason::refused;
            case LLMError::Kind::emptyResponse:
            case LLMError::Kind::malformedResponse: return Reason::unknown;
        }
    }
    return Reason::unknown;
}

// Rethrowing is the way to reach the exception behind the pointer. A null pointer must be caught
// first, since it can't be rethrown; a thrown object that is no std::exception gives unknown.
Analytics::Reason Analytics::reason(const std::exception_ptr& error) {
    if (!error) return Reason::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return reason(e);
    } catch (...) {
        return Reason::unknown;
    }
}

// An upper bound belongs to the next bucket: 299.9 s is under_5m, 300 s is 5_15m. A negative
// length lands in the first bucket, NaN in the last.
Analytics::Value Analytics::durationBucket(double seconds) {
    if (std::isnan(seconds)) return std::string("over_2h");
    if (seconds < 300) return std::string("under_5m");
    if (seconds < 900) return std::string("5_15m");
    if (seconds < 1800) return std::string("15_30m");
    if (seconds < 3600) return std::string("30_60m");
    if (seconds < 7200) return std::string("1_2h");
    return std::string("over_2h");
}

std::optional<std::pair<std::string, Analytics::Value>> Analytics::reportableChange(
    const std::vector<std::string>& path, const nlohmann::json* value) {
    std::string key;
    // The path {"a", "b"} becomes "a.b", the form in which the catalogue holds its keys.
    for (size_t i = 0; i < path.size(); ++i) key += (i ? "." : "") + path[i];
    const auto settings = AnalyticsCatalogue::reportableSettings();
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    // Checked after the key, so that clearing a setting outside the catalogue stays unreported. A
    // JSON null is not a null pointer: it goes on to the type checks and yields nothing.
    if (!value) return std::pair{key, Value(std::string("default"))};
    if (it->second.toggle) {
        if (value->is_boolean()) return std::pair{key, Value(value->get<bool>())};
        return std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    const auto text = value->get<std::string>();
    // Text passes only when it equals one of the schema's options, so a value typed into the
    // settings by hand is dropped.
    for (const auto& option : it->second.options)
        if (option == text) return std::pair{key, Value(text)};
    return std::nullopt;
}

const std::vector<std::string>& AnalyticsCatalogue::neverReported() {
    static const std::vector<std::string> keys{"analytics"};
    return keys;
}

// Only choices and toggles enter the map, because their values come from a closed set. Settings of
// other kinds are left out, and reportableChange then drops their changes by key.
std::map<std::string, AnalyticsCatalogue::SettingKind> AnalyticsCatalogue::reportableSettings() {
    std::map<std::string, SettingKind> out;
    const auto& never = neverReported();
    for (const auto& section : SettingsSchema::sections())
        for (const auto& entry : section.entries) {
            const auto key = entry.key();
            if (std::find(never.begin(), never.end(), key) != never.end()) continue;
            if (entry.kind.tag == SettingsSchema::Kind::Tag::choice)
                out[key] = SettingKind::choice(entry.kind.options);
            else if (entry.kind.tag == SettingsSchema::Kind::Tag::toggle)
                out[key] = SettingKind::makeToggle();
        }
    return out;
}

// Names the model only when it is one known for its engine; another model becomes "custom", and an
// unlisted engine "unknown".
std::string AnalyticsCatalogue::transcriptionModel(const std::string& engine, const std::string& provenance) {
    auto known = [](bool matches, const char* name) { return std::string(matches ? name : "custom"); };
    if (engine == "parakeet") {
        if (provenance.find("0.6b-v3") != std::string::npos) return "parakeet-v3";
        if (provenance.find("0.6b-v2") != std::string::npos) return "parakeet-v2";
        return "custom";
    }
    if (engine == "openai") return known(provenance == "gpt-4o-transcribe-diarize", "gpt-4o-transcribe-diarize");
    if (engine == "assemblyai") {
        auto cut = provenance.find(" \u00B7 ");
        return known(provenance.substr(0, cut) == "universal", "universal");
    }
    if (engine == "elevenlabs") return known(provenance == "scribe_v2", "scribe_v2");
    // The id compared follows the default manifest, but the word reported is fixed here and must
    // be kept in step when that default changes.
    if (engine == "whisper") return known(provenance == WhisperModelStore::defaultManifest().id, "whisper-large-v3-turbo");
    if (engine == "gigaam") return known(provenance == GigaAMModelStore::defaultManifest().id, "gigaam-v3");
    return "unknown";
}

// Two back-ends report a fixed word whatever `model` holds. The others compare it exactly, and a
// missing model counts as custom.
std::string AnalyticsCatalogue::summaryModel(const std::string& backend, const std::optional<std::string>& model) {
    auto is = [&](const char* name) { return model && *model == name; };
    if (backend == "claude-cli") return "default";
    if (backend == "anthropic-api") return is("claude-opus-5") ? "claude-opus-5" : "custom";
    if (backend == "codex-cli" || backend == "openai-api") return is("gpt-5") ? "gpt-5" : "custom";
    if (backend == "ollama") return is("qwen3:8b") ? "qwen3:8b" : "custom-local";
    if (backend == "vesky") return "gpt-5-mini";
    return "unknown";
}

}  // namespace scribwell
