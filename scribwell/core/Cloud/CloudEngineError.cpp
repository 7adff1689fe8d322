/*
 * Builds the errors a cloud engine raises itself and decides which of them are final. The
 * constructor is private, so each error comes from a static function that pairs its kind with its
 * wording. Retry decisions rest on the kind and, for a failed job, on the service's own words.
 */
#include "scribwell/core/Cloud/CloudEngineError.h"

#include <algorithm>
#include <cctype>

#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Credentials.h"

namespace scribwell {

CloudEngineError CloudEngineError::noAPIKey(CloudService service) {
    const std::string keyFile = (Config::keysDir() / rawValue(service)).string();
    switch (service) {
        case CloudService::assemblyAI:
            return {Kind::noAPIKey, service,
                    "no AssemblyAI API key — put one in " + keyFile +
                        " (chmod 600), set ASSEMBLYAI_API_KEY, or add transcription.assemblyai.api_key to the config"};
        case CloudService::openAI:
            return {Kind::noAPIKey, service,
                    "no OpenAI API key — put one in " + keyFile + " (chmod 600) or set OPENAI_API_KEY"};
        case CloudService::elevenLabs:
            return {Kind::noAPIKey, service,
                    "no ElevenLabs API key — put one in " + keyFile +
                        " (chmod 600), set ELEVENLABS_API_KEY, or configure transcription.elevenlabs.api_key_path"};
    }
    // Reached only if the service matches none of the cases above, each of which returns.
    return {Kind::noAPIKey, service, "no " + rawValue(service) + " API key"};
}

CloudEngineError CloudEngineError::empty(CloudService service) {
    return {Kind::empty, service, rawValue(service) + " returned no speech"};
}

CloudEngineError CloudEngineError::transcriptFailed(CloudService service, const std::string& message) {
    // The cleaned text goes into both what() and message(), and isPermanent searches that same
    // text.
    const std::string text = Credentials::withoutSecrets(message);
    return {Kind::transcriptFailed, service, rawValue(service) + " returned an error: " + text, text};
}

CloudEngineError CloudEngineError::timedOut(CloudService service) {
    return {Kind::timedOut, service,
            rawValue(service) +
                " transcript didn't finish in time — the job is kept, and the next attempt goes on waiting for it "
                "rather than uploading again"};
}

bool CloudEngineError::isPermanent() const {
    switch (kind_) {
        case Kind::transcriptFailed: {
            // Lowercasing a copy makes the search ignore case while message() keeps the service's
            // spelling: "No spoken audio found" matches.
            std::string lower = message_;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            return lower.find("no spoken audio") != std::string::npos;
        }
        case Kind::empty: return true;
        // A missing key can be added and a timed-out job may still finish, so neither is final.
        default: return false;
    }
}

}  // namespace scribwell
