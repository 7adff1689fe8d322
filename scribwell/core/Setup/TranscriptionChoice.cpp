/*
 * Turns the form's two switches and two engine names into configuration writes, and words the hint
 * for a missing key.
 */
#include "scribwell/core/Setup/TranscriptionChoice.h"

#include "scribwell/core/Support/InterfaceLanguage.h"

namespace scribwell {

std::vector<TranscriptionChoice::Update> TranscriptionChoice::updates() const {
    // Only the flag is written here, so the engine and provider on file survive being switched
    // off.
    if (!cloud && !local) return {{{"transcription", "enabled"}, nlohmann::json(false)}};
    std::optional<nlohmann::json> engine;
    if (cloud && !local) engine = provider;
    else if (local && !cloud) engine = localEngine;
    // With both switches on, engine is empty and its key is removed. Cloud alone with "openai"
    // writes "openai" under both engine and cloud.
    return {
        {{"transcription", "enabled"}, std::nullopt},
        {{"transcription", "engine"}, engine},
        {{"transcription", "cloud"}, provider == "assemblyai" ? std::nullopt : std::optional<nlohmann::json>(provider)},
        {{"transcription", "local_engine"},
         localEngine == Config::defaultLocalEngine() ? std::nullopt : std::optional<nlohmann::json>(localEngine)},
    };
}

std::optional<std::string> TranscriptionChoice::keyPrompt(const std::optional<std::string>& pending,
                                                          const std::string& inForce, bool cloudOn) {
    if (!pending) return std::nullopt;
    // Moving makes sense only from another provider while the cloud is on.
    if (*pending == inForce || !cloudOn)
        return localised("paste a key to switch this on", "вставьте ключ, чтобы включить");
    std::string name = *pending == "openai" ? "OpenAI" : *pending == "elevenlabs" ? "ElevenLabs" : "AssemblyAI";
    return localised("paste a key to move to ", "вставьте ключ, чтобы перейти на ") + name;
}

}  // namespace scribwell
