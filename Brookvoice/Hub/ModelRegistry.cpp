/*
 * Builds hub addresses from a base URL and reads proxy settings from the environment. Each address
 * call asks baseURL again, so a new base applies from the next call, and all but
 * resolveDatasetBase pass their result through checked, which throws ModelRegistry::Error. The
 * override behind baseMutex is the only changeable state. Proxy text goes through parseProxyURL,
 * which reports bad input with a warning and an empty result instead of an exception.
 */
#include "Brookvoice/Hub/ModelRegistry.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "Brookvoice/Foundation/AppLogger.h"
#include "Brookvoice/Hub/LocalMirror.h"
#include "platform/env/Environment.h"
#include "platform/net/Url.h"

namespace brookvoice {
namespace {

// Guards customBaseURL. Readers copy the string while holding the lock, so a concurrent setBaseURL
// cannot change it under them.
std::mutex baseMutex;
std::optional<std::string> customBaseURL;

const AppLogger& registryLogger() {
    // Built on first use, which avoids depending on the order in which static objects of different
    // source files are initialised.
    static const AppLogger instance("ModelRegistry");
    return instance;
}

// An absolute URL made only of characters a URL may carry: one with a host,
// or a "file://" URL of a folder on this computer (a local mirror).
bool isValidURL(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        // Rejects spaces, control characters and all non-ASCII bytes; such characters must arrive
        // percent-encoded. The loop variable is unsigned so that bytes from 0x80 up do not turn
        // negative and pass for control characters.
        if (c <= 0x20 || c >= 0x7f) return false;
        switch (c) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
            default: break;
        }
    }
    return platform::url::origin(text).has_value() || LocalMirror::localPath(text).has_value();
}

// A proxy URL for the log: user information (often "user:password") is
// replaced by "***" so that credentials never reach a log line.
std::string withoutCredentials(const std::string& url) {
    const auto schemeEnd = url.find("://");
    const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start || at >= end) return url;
    return url.substr(0, start) + "***" + url.substr(at);
}

std::string checked(std::string text) {
    if (!isValidURL(text)) throw ModelRegistry::Error(text);
    return text;
}

}  // namespace

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard lock(baseMutex);
        // Tests whether a value was set, not whether it has text: an empty override still wins
        // over the environment.
        if (customBaseURL) return *customBaseURL;
    }
    if (auto v = platform::Environment::get("REGISTRY_URL")) return *v;
    if (auto v = platform::Environment::get("MODEL_REGISTRY_URL")) return *v;
    return defaultBaseURL;
}

std::optional<std::string> ModelRegistry::mirror() {
    const std::string base = baseURL();
    // Compares exact text, so the public address with a trailing slash counts as a mirror.
    if (base == defaultBaseURL) return std::nullopt;
    return withoutCredentials(base);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard lock(baseMutex);
    customBaseURL = std::move(url);
}

std::string ModelRegistry::resolveModel(const std::string& repo, const std::string& path) {
    return checked(baseURL() + "/" + repo + "/resolve/main/" + path);
}

std::string ModelRegistry::resolveDataset(const std::string& repo, const std::string& path) {
    return checked(baseURL() + "/datasets/" + repo + "/resolve/main/" + path);
}

std::string ModelRegistry::apiModels(const std::string& repo, const std::string& path) {
    return checked(baseURL() + "/api/models/" + repo + "/" + path);
}

std::string ModelRegistry::apiDatasets(const std::string& repo, const std::string& path) {
    return checked(baseURL() + "/api/datasets/" + repo + "/" + path);
}

std::string ModelRegistry::resolveDatasetBase(const std::string& repo) {
    return baseURL() + "/datasets/" + repo + "/resolve/main";
}

std::optional<ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    // The two variables are handled independently: a bad value leaves its own entry empty and the
    // other one still counts.
    if (auto v = platform::Environment::get("https_proxy")) settings.https = parseProxyURL(*v, "HTTPS");
    if (auto v = platform::Environment::get("http_proxy")) settings.http = parseProxyURL(*v, "HTTP");
    if (settings.empty()) return std::nullopt;
    return settings;
}

std::optional<ProxyEntry> ModelRegistry::parseProxyURL(const std::string& url, const std::string& type) {
    auto invalid = [&]() -> std::optional<ProxyEntry> {
        registryLogger().warning("Invalid " + type + " proxy URL: " + withoutCredentials(url));
        return std::nullopt;
    };
    // scheme "://" [userinfo "@"] host [":" port] [path...]
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return invalid();
    for (size_t i = 0; i < schemeEnd; ++i) {
        // Unsigned because isalnum and isalpha are undefined for negative values. The first
        // character must be a letter, as in any URL scheme.
        unsigned char c = url[i];
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return invalid();
    }
    std::string authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Cuts at the last "@", so the user information reaches neither the host nor the log line
    // below.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host, port;
    // An IPv6 address contains colons itself, so its brackets mark where it ends: "[::1]:8080"
    // gives host "::1" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return invalid();
        host = authority.substr(1, close - 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return invalid();
            port = rest.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        // Without a colon, colon is npos and the whole authority becomes the host. The port then
        // stays empty and the check below rejects it.
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    // At most five digits keeps std::stoi within range; the largest, 99999, is then caught by the
    // 65535 limit.
    if (host.empty() || port.empty() || port.size() > 5) return invalid();
    for (unsigned char c : port)
        if (!std::isdigit(c)) return invalid();
    const int portNumber = std::stoi(port);
    if (portNumber > 65535) return invalid();
    if (type != "HTTPS" && type != "HTTP") return std::nullopt;
    registryLogger().info("Configured " + type + " proxy: " + host + ":" + std::to_string(portNumber));
    return ProxyEntry{true, host, portNumber};
}

}  // namespace brookvoice
