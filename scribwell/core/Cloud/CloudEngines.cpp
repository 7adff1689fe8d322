/*
 * Turns a provider name into a service and builds that service's engine from its configuration.
 * Building and the reachability check share one name mapping, so they agree on the service.
 */
#include "scribwell/core/Cloud/CloudEngines.h"

#include "scribwell/core/Cloud/AssemblyAIEngine.h"
#include "scribwell/core/Cloud/ElevenLabsEngine.h"
#include "scribwell/core/Cloud/OpenAITranscriptionEngine.h"

namespace scribwell {

CloudService CloudEngines::service(const std::string& provider) {
    if (provider == "elevenlabs") return CloudService::elevenLabs;
    if (provider == "openai") return CloudService::openAI;
    return CloudService::assemblyAI;
}

std::shared_ptr<TranscriptionEngine> CloudEngines::make(const std::string& provider) {
    switch (service(provider)) {
        case CloudService::elevenLabs: return std::make_shared<ElevenLabsEngine>(ElevenLabsEngine::configured());
        case CloudService::openAI:
            return std::make_shared<OpenAITranscriptionEngine>(
                OpenAITranscriptionEngine::configured(OpenAITranscriptionEngine::standardRequestLimit));
        case CloudService::assemblyAI: break;
    }
    return std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::configured());
}

// The qualifier is needed: a bare "reachable" would find this member, which takes a string, and
// not the namespace function that takes a service.
bool CloudEngines::reachable(const std::string& provider) { return scribwell::reachable(service(provider)); }

}  // namespace scribwell
