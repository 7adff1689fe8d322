#pragma once
// Where the speech package fetches models from: the hub's base URL (with an
// override for a mirror, a local server or a "file://" folder, see
// LocalMirror), its file and API URLs, and the proxy settings of hub requests.
#include <optional>
#include <stdexcept>
#include <string>

#include "Brookvoice/Hub/SessionConfiguration.h"

namespace brookvoice {

class ModelRegistry {
public:
    class Error : public std::runtime_error {
    public:
        explicit Error(std::string text)
            : std::runtime_error("Invalid URL construction: " + text), text_(std::move(text)) {}
        // The URL text that could not be parsed.
        const std::string& text() const { return text_; }

    private:
        std::string text_;
    };

    static constexpr const char* defaultBaseURL = "https://huggingface.co";

    // The override, else "REGISTRY_URL", else "MODEL_REGISTRY_URL", else the
    // public hub; read afresh on every call. An empty variable counts.
    static std::string baseURL();
    // From now on wins over the environment.
    static void setBaseURL(std::string url);
    // The base URL when it is not the public hub's (a mirror, a local server
    // or folder), without any user information it carries; nothing for the
    // public hub. What the hub's errors name.
    static std::optional<std::string> mirror();

    // "<base>/<repo>/resolve/main/<path>"; the path is used unchanged.
    static std::string resolveModel(const std::string& repo, const std::string& path);
    static std::string resolveDataset(const std::string& repo, const std::string& path);
    // "<base>/api/models/<repo>/<path>"
    static std::string apiModels(const std::string& repo, const std::string& path);
    static std::string apiDatasets(const std::string& repo, const std::string& path);
    // "<base>/datasets/<repo>/resolve/main", not checked.
    static std::string resolveDatasetBase(const std::string& repo);

    // From "https_proxy" and "http_proxy"; nothing when neither gives a proxy.
    static std::optional<ProxySettings> configureProxySettings();
    // One entry for the type "HTTPS" or "HTTP"; nothing (with a warning) for a
    // URL without a host or an explicit port.
    static std::optional<ProxyEntry> parseProxyURL(const std::string& url, const std::string& type);
};

}  // namespace brookvoice
