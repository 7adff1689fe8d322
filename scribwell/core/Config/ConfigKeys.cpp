// API keys from the environment, "config.json" and key files, in a fixed
// order per service. Nothing is cached: a key put in place counts at once.
#include <unicode/utf8.h>

#include <functional>

#include "platform/fs/AtomicFile.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Credentials.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/TextTrim.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

using Key = Config::Key;

bool decodesAsUTF8(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::string> fromEnvironment(const std::string& name) {
    auto v = Home::current().environmentValue(name);
    if (!v) return std::nullopt;
    std::string t = trimmedText(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

struct Places {
    const char* variable;
    std::optional<Key> inlineKey;
    const char* service;  // the keys-folder file and the other tools' folder
};

// Steps 4 and 5: the keys folder, then the files other tools keep.
std::optional<std::string> fromFiles(const char* service) {
    if (auto k = Config::secret(Config::keysDir() / service)) return k;
    std::vector<fs::path> shared = Config::sharedKeyPaths(service);
    return Config::secret(shared);
}

std::optional<std::string> lookUp(const Places& places,
                                  const std::function<std::optional<fs::path>(const Config::Object&)>& configuredFile) {
    if (auto k = fromEnvironment(places.variable)) return k;
    Config::Object in = Config::load();
    if (places.inlineKey)
        if (auto k = Config::text(*places.inlineKey, in)) return trimmedText(*k);
    // A configured key file is final: when it gives nothing, nothing else is tried.
    if (auto file = configuredFile(in)) return Config::secret(*file);
    return fromFiles(places.service);
}

std::function<std::optional<fs::path>(const Config::Object&)> pathSetting(Key key) {
    return [key](const Config::Object& in) -> std::optional<fs::path> {
        if (auto t = Config::text(key, in)) return Config::expandedPath(*t, false);
        return std::nullopt;
    };
}

}  // namespace

std::optional<std::string> Config::secret(const fs::path& file) {
    // A key is a short text in a regular file: a FIFO or device put in its
    // place is not waited on, and nothing larger than a key is taken in.
    auto bytes = platform::readFile(file, platform::keySizeLimit);
    if (!bytes || !decodesAsUTF8(*bytes)) return std::nullopt;
    std::string t = trimmedText(*bytes);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> Config::secret(const std::vector<fs::path>& anyOf) {
    for (const auto& f : anyOf)
        if (auto k = secret(f)) return k;
    return std::nullopt;
}

std::vector<fs::path> Config::sharedKeyPaths(const std::string& service) {
    auto files = Home::current().sharedKeyFiles(service);
    return {files[0], files[1]};
}

std::optional<fs::path> Config::openAIKeyFile(const Object& in) {
    if (auto t = text(Key::transcriptionOpenAIAPIKeyPath, in)) return expandedPath(*t, false);
    // A key meant for another OpenAI-compatible server is never taken for transcription.
    if (Credentials::isOpenAIItself(summary(in).openAIBaseURL))
        if (auto t = text(Key::summaryOpenAIAPIKeyPath, in)) return expandedPath(*t, false);
    return std::nullopt;
}

std::optional<std::string> Config::openAIKey() {
    return lookUp({"OPENAI_API_KEY", std::nullopt, "openai"}, [](const Object& in) { return openAIKeyFile(in); });
}

std::optional<std::string> Config::anthropicKey() {
    return lookUp({"ANTHROPIC_API_KEY", std::nullopt, "anthropic"},
                  [](const Object& in) { return summary(in).apiKeyPath; });
}

std::optional<std::string> Config::assemblyAIKey() {
    return lookUp({"ASSEMBLYAI_API_KEY", Key::transcriptionAssemblyAIAPIKey, "assemblyai"},
                  pathSetting(Key::transcriptionAssemblyAIAPIKeyPath));
}

std::optional<std::string> Config::elevenLabsKey() {
    return lookUp({"ELEVENLABS_API_KEY", Key::transcriptionElevenLabsAPIKey, "elevenlabs"},
                  pathSetting(Key::transcriptionElevenLabsAPIKeyPath));
}

}  // namespace scribwell
