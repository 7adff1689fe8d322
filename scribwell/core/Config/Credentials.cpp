/*
 * Finds the file each service's API key belongs in, picks the key for OpenAI-style summaries,
 * tries a typed key against its service and strips known keys out of text. Credentials holds no
 * state of its own: slots are worked out from the configuration passed in. A check runs from
 * Check::ask, which builds one request per service, through probe, which sends it, to verdict,
 * which turns the HTTP status into a Verdict. Checking and saving aren't linked here, so a caller
 * that wants only working keys on disk must ask first and call writeSecret afterwards.
 */
#include "scribwell/core/Config/Credentials.h"

#include <algorithm>
#include <cctype>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Url.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/core/Support/TextTrim.h"

namespace fs = std::filesystem;

namespace scribwell {
namespace {

using Key = Config::Key;

// The host of OpenAI's own API, taken from the default summary address.
const char* const openAIHost = "api.openai.com";
const char* const openAIBaseURL = "https://api.openai.com/v1";

std::string lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips c from both ends and leaves it alone inside: "/v1/chat/" becomes "v1/chat", and a string
// made only of c becomes empty.
std::string trimmedOf(std::string s, char c) {
    size_t b = s.find_first_not_of(c);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(c);
    return s.substr(b, e - b + 1);
}

std::optional<std::string> schemeOf(const std::string& url) {
    size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return lower(url.substr(0, colon));
}


// The file a path setting names, or nothing when it holds no text.
std::optional<fs::path> pathSettingIn(Key key, const Config::Object& in) {
    if (auto t = Config::text(key, in)) return Config::expandedPath(*t, false);
    return std::nullopt;
}

// Makes two spellings of a path comparable as text: relative paths are taken from the working
// directory and "." and ".." are folded. The disk isn't consulted, so the file need not exist and
// symbolic links aren't resolved.
std::string standardizedPath(const fs::path& p) { return fs::absolute(p).lexically_normal().string(); }

// The accepted status is tested first because it differs by service. With 200 accepted, 200 works,
// 401 and 403 are refused and 500 is unexpected; with 422 accepted, even a 200 is unexpected. A
// missing, zero or negative status means no answer came.
Credentials::Verdict verdict(std::optional<int> status, int accepted) {
    if (!status || *status <= 0) return Credentials::Verdict::unreachable();
    if (*status == accepted) return Credentials::Verdict::works();
    if (*status == 401 || *status == 403) return Credentials::Verdict::refused();
    return Credentials::Verdict::unexpected(*status);
}

Credentials::Verdict probe(platform::HttpRequest request, int accepted, const Credentials::CheckSession& session) {
    // One setting limits both connecting and waiting for data, so a check may take longer in total
    // than timeoutSeconds.
    request.connectTimeoutSeconds = session.timeoutSeconds;
    request.idleTimeoutSeconds = session.timeoutSeconds;
    // The key goes to its own service only: a redirect is an answer, never followed.
    request.followRedirects = false;
    try {
        auto response = platform::HttpClient::send(request, session.stop);
        return verdict(response.status, accepted);
    } catch (...) {
        // Whatever send throws ends as a verdict, which Check::ask relies on for its promise not
        // to throw.
        return Credentials::Verdict::unreachable();
    }
}

std::string joinURL(const std::string& base, const std::string& pathAndQuery) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b + pathAndQuery;
}

}  // namespace

// ----- Slots ----------------------------------------------------------------

bool Credentials::Slot::isScribWells() const {
    // The prefix must end in "/", otherwise a neighbour such as "keys-old/openai" would pass as
    // lying inside "keys".
    std::string keys = standardizedPath(Config::keysDir());
    if (keys.empty() || keys.back() != '/') keys += '/';
    return standardizedPath(path).rfind(keys, 0) == 0;
}

// A file named in the configuration wins over the default in the keys folder, and the flag in the
// slot records which of the two was chosen.
Credentials::Slot Credentials::transcriptionSlot(const std::string& service, const Config::Object& in) {
    if (service == "openai") {
        if (auto f = Config::openAIKeyFile(in)) return {*f, true};
        return {Config::keysDir() / "openai", false};
    }
    if (service == "elevenlabs") {
        if (auto f = pathSettingIn(Key::transcriptionElevenLabsAPIKeyPath, in)) return {*f, true};
        return {Config::keysDir() / "elevenlabs", false};
    }
    if (auto f = pathSettingIn(Key::transcriptionAssemblyAIAPIKeyPath, in)) return {*f, true};
    return {Config::keysDir() / "assemblyai", false};
}

// The two OpenAI-style cases are kept apart by address, so a key for a compatible server gets a
// file of its own and doesn't overwrite the OpenAI key.
Credentials::Slot Credentials::summarySlot(const std::string& backend, const Config::Object& in) {
    if (backend == "anthropic-api") {
        if (auto f = pathSettingIn(Key::summaryAPIKeyPath, in)) return {*f, true};
        return {Config::keysDir() / "anthropic", false};
    }
    if (isOpenAIItself(Config::summary(in).openAIBaseURL)) {
        if (auto f = pathSettingIn(Key::summaryOpenAIAPIKeyPath, in)) return {*f, true};
        // With no summary setting of its own, OpenAI shares the transcription slot, so one saved
        // key serves both uses.
        return transcriptionSlot("openai", in);
    }
    if (auto f = pathSettingIn(Key::summaryOpenAICompatibleAPIKeyPath, in)) return {*f, true};
    return {Config::keysDir() / "openai-compatible", false};
}

std::string Credentials::notOursToWrite(const Slot& slot) {
    std::string shown = Home::current().abbreviating(slot.path.string());
    return localised("your config reads this key from " + shown + " — put it there yourself",
                     "в настройках ключ читается из " + shown + " — положите его туда сами");
}

void Credentials::writeSecret(const std::string& key, const fs::path& file) {
    // The temporary file is created 0600 before a byte of the key is written,
    // so the key is never readable by others, not even for a moment; on any
    // failure the temporary file is removed and the old file stays.
    platform::createDirectories(file.parent_path(), platform::privateFolderMode);
    platform::AtomicWriteOptions options;
    options.newFileMode = platform::privateFileMode;
    // Replacing a key file that others could read, say 0644, must not carry that mode over to the
    // new one.
    options.keepExistingMode = false;
    options.createParents = platform::privateFolderMode;
    platform::writeFileAtomically(file, key, options);
}

// ----- Which key -------------------------------------------------------------

bool Credentials::isOpenAIItself(const std::string& baseURL) {
    // OpenAI's own address, the default most configurations keep, is
    // answered without parsing: reading the settings loads no URL library.
    const auto trimmed = trimmedText(baseURL);
    if (trimmed == openAIBaseURL) return true;
    auto host = platform::url::host(trimmed);
    return host && *host == openAIHost;
}

std::optional<std::string> Credentials::summaryOpenAIKey(const Config::Object& in) {
    const std::string base = Config::summary(in).openAIBaseURL;
    if (isOpenAIItself(base)) {
        auto variable = Home::current().environmentValue("OPENAI_API_KEY");
        // A non-blank OPENAI_API_KEY takes precedence over a key file named for summaries.
        if (variable && !isBlankText(*variable)) return Config::openAIKey();
        // A named file is final: if it yields no key, the general OpenAI key isn't tried in its
        // place.
        if (auto f = pathSettingIn(Key::summaryOpenAIAPIKeyPath, in)) return Config::secret(*f);
        return Config::openAIKey();
    }
    // Here too a named file ends the search, whereas an absent default key file lets it go on to
    // the check for a local server.
    if (auto f = pathSettingIn(Key::summaryOpenAICompatibleAPIKeyPath, in)) return Config::secret(*f);
    if (auto k = Config::secret(Config::keysDir() / "openai-compatible")) return k;
    // A server on this machine may take the user's OpenAI key; another machine
    // never does. Asked by the windows too, so no name is resolved here: a
    // name counts as another machine.
    if (auto host = platform::url::host(trimmedText(base));
        host && platform::url::isThisComputer(*host, platform::ThisComputer::Lookup::none))
        return Config::openAIKey();
    return std::nullopt;
}

// The same key may be listed more than once, for instance from a lookup and again from the keys
// folder; withoutSecrets isn't disturbed by that.
std::vector<std::string> Credentials::configuredSecrets() {
    std::vector<std::string> secrets;
    auto add = [&](const std::optional<std::string>& secret) {
        if (secret && !secret->empty()) secrets.push_back(*secret);
    };
    add(Config::openAIKey());
    add(Config::anthropicKey());
    add(Config::assemblyAIKey());
    add(Config::elevenLabsKey());
    const auto in = Config::load();
    add(summaryOpenAIKey(in));
    const auto delivery = Config::delivery();
    add(delivery.telegramKey);
    add(delivery.notionKey);
    // With an error code the iterator doesn't throw when the keys folder is missing or unreadable;
    // the loop just ends and the secrets found so far are kept.
    std::error_code error;
    for (fs::directory_iterator it(Config::keysDir(), error), end; !error && it != end; it.increment(error))
        add(Config::secret(it->path()));
    return secrets;
}

std::string Credentials::withoutSecrets(std::string text, const std::vector<std::string>& alsoSent) {
    std::vector<std::string> secrets = alsoSent;
    try {
        auto configured = configuredSecrets();
        secrets.insert(secrets.end(), configured.begin(), configured.end());
    } catch (const std::exception&) {
        // Keys that can't be looked up can't be in an answer either, as far as this process knows.
    }
    // A JSON answer may write "/" as "\/".
    for (size_t i = 0, n = secrets.size(); i < n; ++i)
        if (secrets[i].find('/') != std::string::npos) {
            // A key "ab/cd" is also searched for as "ab\/cd". The escaped copy still holds a "/",
            // so the loop's bound is taken before any are appended; otherwise it would never end.
            std::string escaped;
            for (char c : secrets[i]) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
            secrets.push_back(escaped);
        }
    // Longest first, so that a key containing another is removed whole.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    constexpr size_t shortest = 4;  // shorter "secrets" would mangle ordinary words
    for (const auto& secret : secrets) {
        // This also drops empty strings, which find would match at every position.
        if (secret.size() < shortest) continue;
        // The step of 10 is the length of "[redacted]", so the search resumes after the
        // replacement and can't loop on its own output.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
            text.replace(at, secret.size(), "[redacted]");
    }
    return text;
}

bool Credentials::hasTranscriptionKey(const std::string& service) {
    if (service == "openai") return Config::openAIKey().has_value();
    if (service == "elevenlabs") return Config::elevenLabsKey().has_value();
    return Config::assemblyAIKey().has_value();
}

// ----- Key checks ------------------------------------------------------------

std::optional<std::string> Credentials::openAICompatibleURL(const std::string& baseURL, const std::string& path) {
    std::string base = trimmedOf(trimmedText(baseURL), '/');
    auto scheme = schemeOf(base);
    auto host = platform::url::host(base);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return std::nullopt;
    std::string joined = base + "/" + trimmedOf(path, '/');
    if (!platform::url::host(joined)) return std::nullopt;
    if (!platform::url::mayCarrySecrets(joined)) return std::nullopt;  // a key never travels in the clear
    return joined;
}

// The boundary in these lines must stay the same as the one in the content-type header that
// Check::ask sends. The form names a model but carries no audio.
const std::string& Credentials::elevenLabsCheckForm() {
    static const std::string form =
        "--scribwell-key-check\r\n"
        "Content-Disposition: form-data; name=\"model_id\"\r\n"
        "\r\n"
        "scribe_v2\r\n"
        "--scribwell-key-check--\r\n";
    return form;
}

Credentials::Verdict Credentials::Check::ask(const CheckSession& session) const {
    platform::HttpRequest request;
    switch (service) {
        case Service::openAI: {
            auto url = openAICompatibleURL(baseURL, "models");
            if (!url) return Verdict::unreachable();  // nothing is sent to an address that can't take a key
            request.url = *url;
            request.headers = {{"authorization", "Bearer " + key}};
            return probe(std::move(request), 200, session);
        }
        case Service::assemblyAI:
            request.url = joinURL(session.assemblyAIBase, "/v2/transcript?limit=1");
            request.headers = {{"authorization", key}};
            return probe(std::move(request), 200, session);
        case Service::elevenLabs:
            request.method = "POST";
            request.url = joinURL(session.elevenLabsBase, "/v1/speech-to-text");
            request.headers = {{"xi-api-key", key},
                               {"content-type", "multipart/form-data; boundary=scribwell-key-check"}};
            request.body = elevenLabsCheckForm();
            // As the form has no audio, 422 is the answer that counts as a working key: the
            // service got past the key and objected to the form.
            return probe(std::move(request), 422, session);
        case Service::anthropic:
            request.url = joinURL(session.anthropicBase, "/v1/models?limit=1");
            request.headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
            return probe(std::move(request), 200, session);
    }
    // Each named service returns inside the switch; this covers a value outside the enumeration.
    return Verdict::unreachable();
}

// Uses the public addresses and the 15-second limit; the default stop token can never ask for a
// stop.
Credentials::Verdict Credentials::Check::ask() const { return ask(CheckSession{}); }

// keepingSaved changes only the refused sentence. Two others state that nothing was saved, so they
// hold only if the caller hasn't written the key yet.
std::string Credentials::Verdict::sentence(bool keepingSaved) const {
    switch (kind) {
        case Kind::works:
            return localised("key works", "ключ работает");
        case Kind::refused:
            if (keepingSaved)
                return localised("that key was refused — the saved one is untouched",
                                 "этот ключ не приняли — сохранённый не тронут");
            return localised("that key was refused", "этот ключ не приняли");
        case Kind::unreachable:
            return localised("couldn't reach the service to check the key — nothing was saved",
                             "не удалось связаться с сервисом, чтобы проверить ключ, — ничего не сохранено");
        case Kind::unexpected:
            return localised("the service answered " + std::to_string(status) + " — nothing was saved; try again later",
                             "сервис ответил " + std::to_string(status) + " — ничего не сохранено; попробуйте позже");
    }
    return {};
}

}  // namespace scribwell
