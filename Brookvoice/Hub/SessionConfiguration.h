#pragma once
// How hub requests are sent: the proxies and the time-outs. Stands in for a
// URL-session configuration; the hub client keeps one shared value and a
// caller may pass its own for a transfer.
#include <optional>
#include <string>

#include "platform/net/HttpClient.h"

namespace brookvoice {

struct ProxyEntry {
    bool enable = true;
    std::string host;
    int port = 0;
    bool operator==(const ProxyEntry&) const = default;
};

// Connection-proxy settings: one entry per scheme.
struct ProxySettings {
    std::optional<ProxyEntry> https;
    std::optional<ProxyEntry> http;
    bool empty() const { return !https && !http; }
    bool operator==(const ProxySettings&) const = default;
};

struct SessionConfiguration {
    std::optional<ProxySettings> proxies;
    double connectTimeoutSeconds = 60;
    // The request time-out of hub requests: seconds without a byte moving
    // (never a cap on the whole transfer, so large models can finish).
    double idleTimeoutSeconds = 1800;

    // Fills in the proxy and time-outs of a request for `request.url`. With no
    // proxy configured for its scheme the request uses none (the process
    // environment's other proxy variables are not consulted).
    void apply(platform::HttpRequest& request) const;
};

}  // namespace brookvoice
