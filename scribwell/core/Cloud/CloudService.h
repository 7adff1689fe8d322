#pragma once
// The three cloud speech services, how each wants its API key, where its API
// lives and whether it can be reached at all.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace scribwell {

enum class CloudService { assemblyAI, openAI, elevenLabs };

// "assemblyai", "openai", "elevenlabs".
const std::string& rawValue(CloudService service);
// Exactly one of the three raw values (case-sensitive); nothing otherwise.
std::optional<CloudService> cloudService(std::string_view raw);
// All services, in the order above.
const std::vector<CloudService>& allCloudServices();

// The header that carries the key and its value for `key`.
std::string apiKeyHeader(CloudService service);
std::string apiKeyHeaderValue(CloudService service, const std::string& key);

// The service's public API base address (scheme and host, no path).
const std::string& defaultBaseURL(CloudService service);
// `base` (default: the service's own) with `path` appended below it.
std::string serviceURL(const std::string& base, std::string_view path);

// The address asked by the reachability probe.
std::string probeURL(CloudService service, const std::optional<std::string>& base = std::nullopt);

// Whether the service answers at all: a HEAD request without any key; any
// HTTP status counts as reachable, any transport failure as not.
bool reachable(CloudService service, const std::optional<std::string>& base = std::nullopt,
               double timeoutSeconds = 5, std::stop_token stop = {});

}  // namespace scribwell
