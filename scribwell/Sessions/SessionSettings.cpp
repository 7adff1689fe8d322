/*
 * Answers which processing steps are wanted and which engine to use, from a JSON file under the
 * home folder. Each public call loads the file anew, so an edit counts from the next call. A
 * setting that is missing or of the wrong type gives way to the default named in the call.
 */
#include "scribwell/Sessions/SessionSettings.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs/JsonText.h"
#include "scribwell/Config/Home.h"

namespace scribwell {
using nlohmann::json;

namespace {
// The configuration object, or nothing (every default applies).
std::optional<json> loadConfiguration() {
    auto parsed = platform::readJsonFile(Home::current().url / ".config" / "vesk-scribwell" / "config.json");
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// Goes down one object level per name. The result points into `config` and must not outlive it.
const json* lookup(const std::optional<json>& config, std::initializer_list<const char*> path) {
    if (!config) return nullptr;
    const json* node = &*config;
    for (const char* component : path) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(component);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

bool flag(const std::optional<json>& config, std::initializer_list<const char*> path, bool fallback) {
    const json* v = lookup(config, path);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    // The numbers 0 and 1 (1.0 too) count as off and on; 2, or the string "true", gives the
    // fallback.
    if (v->is_number()) {
        double d = v->get<double>();
        if (d == 0) return false;
        if (d == 1) return true;
    }
    return fallback;
}

std::string textOr(const std::optional<json>& config, std::initializer_list<const char*> path,
                   const std::string& fallback) {
    const json* v = lookup(config, path);
    if (!v || !v->is_string()) return fallback;
    std::string s = v->get<std::string>();
    // Blank text counts as unset, but other text is returned untrimmed, so " none" does not equal
    // "none" below.
    if (s.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return fallback;
    return s;
}
}  // namespace

PostProcessingPolicy PostProcessingPolicy::configured() {
    // Loaded once, so both fields come from the same reading of the file. With no configuration
    // both are true, since the backend is then "auto".
    auto config = loadConfiguration();
    PostProcessingPolicy policy;
    policy.names = flag(config, {"speaker_names", "enabled"}, true);
    policy.summary = flag(config, {"summary", "enabled"}, true) && textOr(config, {"summary", "backend"}, "auto") != "none";
    return policy;
}

namespace session_settings {
bool transcriptionEnabled() { return flag(loadConfiguration(), {"transcription", "enabled"}, true); }
std::string transcriptionEngine() { return textOr(loadConfiguration(), {"transcription", "engine"}, "auto"); }
}  // namespace session_settings

}  // namespace scribwell
