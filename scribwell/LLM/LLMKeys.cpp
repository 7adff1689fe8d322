/*
 * Chooses the API key for summaries according to the server they go to, and writes key files.
 * OpenAI's own server and compatible servers have separate configured paths, so that a key meant
 * for one is not sent to the other.
 */
#include "scribwell/LLM/LLMKeys.h"

#include "platform/fs/AtomicFile.h"
#include "scribwell/Config/Home.h"
#include "scribwell/LLM/OpenAICompatible.h"
#include "scribwell/LLM/Utf8.h"

namespace scribwell {
namespace {
bool isOpenAIItself(const std::string& base) {
    std::string scheme, host;
    // A blank address counts as OpenAI itself; other text that can't be split does not.
    if (!OpenAICompatible::split(utf8::trimmed(base), scheme, host)) return utf8::trimmed(base).empty();
    return host == "api.openai.com";
}
std::optional<std::filesystem::path> keyPath(Config::Key key, const Config::Object& in) {
    if (auto text = Config::text(key, in)) return Config::expandedPath(*text, false);
    return std::nullopt;
}
}  // namespace

std::optional<std::string> LLMKeys::summaryOpenAIKey(const Config::Object& in) {
    auto settings = Config::summary(in);
    if (isOpenAIItself(settings.openAIBaseURL)) {
        // A non-blank environment variable comes before the configured path; a blank one is
        // treated as unset.
        if (auto env = Home::current().environmentValue("OPENAI_API_KEY"); env && !utf8::trimmed(*env).empty())
            return Config::openAIKey();
        if (auto path = keyPath(Config::Key::summaryOpenAIAPIKeyPath, in)) return Config::secret(*path);
        return Config::openAIKey();
    }
    // A configured path settles the matter: if it yields no secret, the result is empty and the
    // later sources are not tried.
    if (auto path = keyPath(Config::Key::summaryOpenAICompatibleAPIKeyPath, in)) return Config::secret(*path);
    if (auto key = Config::secret(Config::keysDir() / "openai-compatible")) return key;
    std::string scheme, host;
    // The OpenAI key is a last resort for a local host only; any other host gets no key.
    if (OpenAICompatible::split(utf8::trimmed(settings.openAIBaseURL), scheme, host) &&
        OpenAICompatible::isLocalHost(host))
        return Config::openAIKey();
    return std::nullopt;
}

void LLMKeys::writeSecret(const std::string& secret, const std::filesystem::path& file) {
    platform::createDirectories(file.parent_path(), 0700);
    platform::AtomicWriteOptions options;
    options.newFileMode = 0600;
    options.keepExistingMode = false;
    options.createParents = 0700;
    platform::writeFileAtomically(file, secret, options);
}

}  // namespace scribwell
