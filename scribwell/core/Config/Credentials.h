#pragma once
// Where the API key of each cloud service lives on disk, how a key file is
// written, which key the OpenAI-API summary back-end uses, and the check of a
// typed key against its service before it is saved.
//
// Keys never appear in logs or error texts.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "scribwell/core/Config/Config.h"

namespace scribwell {

class Credentials {
public:
    // Where one key lives.
    struct Slot {
        std::filesystem::path path;
        bool isNamedInConfig = false;  // named by a "*_key_path" setting, not the keys-folder default

        // Whether the file lies inside the program's keys folder.
        bool isScribWells() const;
        bool operator==(const Slot&) const = default;
    };

    // "openai", "elevenlabs"; any other name is AssemblyAI.
    static Slot transcriptionSlot(const std::string& service, const Config::Object& in);
    // "anthropic-api"; any other back-end takes the OpenAI (or compatible) slot.
    static Slot summarySlot(const std::string& backend, const Config::Object& in);
    // The sentence telling the user to put the key into that file by hand.
    static std::string notOursToWrite(const Slot& slot);
    // Writes exactly the key's bytes: missing folders 0700, a temporary file
    // created 0600 before a byte is written, fsync, rename. Throws
    // platform::FileError (whose text names the file, never the key).
    static void writeSecret(const std::string& key, const std::filesystem::path& file);
    static std::optional<std::string> summaryOpenAIKey(const Config::Object& in);
    // Whether a base address is OpenAI's own API.
    static bool isOpenAIItself(const std::string& baseURL);
    static bool hasTranscriptionKey(const std::string& service);

    // Every secret the settings lead to right now: the API key of every
    // service (environment, "config.json", key files), the delivery tokens and
    // whatever lies in the program's keys folder.
    static std::vector<std::string> configuredSecrets();
    // An error text taken from a service's answer, with every configured
    // secret and every one of `alsoSent` replaced by "[redacted]": a service
    // that echoes a key must not get it into a log or onto the screen.
    static std::string withoutSecrets(std::string text, const std::vector<std::string>& alsoSent = {});

    // ----- Key checks -------------------------------------------------------
    // The answer of a key check.
    struct Verdict {
        enum class Kind { works, refused, unreachable, unexpected };
        Kind kind = Kind::unreachable;
        int status = 0;  // unexpected: the HTTP status

        static Verdict works() { return {Kind::works, 0}; }
        static Verdict refused() { return {Kind::refused, 0}; }
        static Verdict unreachable() { return {Kind::unreachable, 0}; }
        static Verdict unexpected(int status) { return {Kind::unexpected, status}; }
        bool operator==(const Verdict&) const = default;
        // The line shown under the key field, in the interface language.
        std::string sentence(bool keepingSaved) const;
    };

    // Where the checks go and how long they wait; tests point them at a local server.
    struct CheckSession {
        std::string assemblyAIBase = "https://api.assemblyai.com";
        std::string elevenLabsBase = "https://api.elevenlabs.io";
        std::string anthropicBase = "https://api.anthropic.com";
        // Idle limit of one check, in seconds.
        double timeoutSeconds = 15;
        std::stop_token stop;
    };

    struct Check {
        enum class Service { openAI, assemblyAI, elevenLabs, anthropic };
        Service service = Service::openAI;
        std::string baseURL;  // openAI: OpenAI's own API or a compatible server
        std::string key;

        bool operator==(const Check& other) const {
            return service == other.service && key == other.key &&
                   (service != Service::openAI || baseURL == other.baseURL);
        }
        // One small request with the key; never throws.
        Verdict ask(const CheckSession& session) const;
        Verdict ask() const;
    };

    // The address of an OpenAI-compatible endpoint: the trimmed base, "/" and
    // the trimmed path; nothing when the base is not http(s) with a host, or
    // is plain http to another machine.
    static std::optional<std::string> openAICompatibleURL(const std::string& baseURL, const std::string& path);

    // The multipart form the ElevenLabs check sends (110 bytes).
    static const std::string& elevenLabsCheckForm();
};

}  // namespace scribwell
