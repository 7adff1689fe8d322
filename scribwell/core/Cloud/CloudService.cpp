/*
 * Gives each cloud service its fixed names, headers and addresses, and tests whether it answers.
 * The name, address and probe-path tables are indexed by the enumerator's integer value, so their
 * order must follow the enum's, and a new service needs an entry in each. A probe takes its
 * address from probeURL, which joins base and path through serviceURL.
 */
#include "scribwell/core/Cloud/CloudService.h"

#include "platform/net/HttpClient.h"

namespace scribwell {

const std::string& rawValue(CloudService service) {
    static const std::string names[] = {"assemblyai", "openai", "elevenlabs"};
    return names[static_cast<int>(service)];
}

std::optional<CloudService> cloudService(std::string_view raw) {
    for (auto s : allCloudServices())
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

const std::vector<CloudService>& allCloudServices() {
    static const std::vector<CloudService> all{CloudService::assemblyAI, CloudService::openAI, CloudService::elevenLabs};
    return all;
}

std::string apiKeyHeader(CloudService service) {
    return service == CloudService::elevenLabs ? "xi-api-key" : "authorization";
}

std::string apiKeyHeaderValue(CloudService service, const std::string& key) {
    return service == CloudService::openAI ? "Bearer " + key : key;
}

const std::string& defaultBaseURL(CloudService service) {
    static const std::string bases[] = {"https://api.assemblyai.com", "https://api.openai.com",
                                        "https://api.elevenlabs.io"};
    return bases[static_cast<int>(service)];
}

std::string serviceURL(const std::string& base, std::string_view path) {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += '/';
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url += path;
    return url;
}

std::string probeURL(CloudService service, const std::optional<std::string>& base) {
    static const char* paths[] = {"v2/transcript", "v1/models", "v1/user"};
    return serviceURL(base.value_or(defaultBaseURL(service)), paths[static_cast<int>(service)]);
}

bool reachable(CloudService service, const std::optional<std::string>& base, double timeoutSeconds,
               std::stop_token stop) {
    platform::HttpRequest request;
    request.method = "HEAD";
    request.url = probeURL(service, base);
    request.connectTimeoutSeconds = timeoutSeconds;
    request.idleTimeoutSeconds = timeoutSeconds;
    // A redirect is itself an answer, so it counts as reachable whatever the state of the address
    // it points to.
    request.followRedirects = false;
    try {
        platform::HttpClient::send(request, stop);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace scribwell
