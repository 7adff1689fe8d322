#pragma once
// Builds the cloud engine of a provider name from the configuration, and asks
// whether that provider's service can be reached: the two hooks the engine
// resolver needs for the cloud.
#include <memory>
#include <string>

#include "scribwell/core/Cloud/CloudService.h"
#include "scribwell/core/Engines/TranscriptionEngine.h"

namespace scribwell {

class CloudEngines {
public:
    // "elevenlabs", "openai", and "assemblyai" for any other name; each with
    // its configured key and the standard retry policy. Throws the engine's
    // noAPIKey error when the key is missing.
    static std::shared_ptr<TranscriptionEngine> make(const std::string& provider);
    // The service a provider name stands for ("assemblyai" for unknown names).
    static CloudService service(const std::string& provider);
    static bool reachable(const std::string& provider);
};

}  // namespace scribwell
