#include "Brookvoice/Hub/SessionConfiguration.h"

#include "platform/net/Url.h"

namespace brookvoice {

void SessionConfiguration::apply(platform::HttpRequest& request) const {
    request.connectTimeoutSeconds = connectTimeoutSeconds;
    request.idleTimeoutSeconds = idleTimeoutSeconds;
    request.proxy = std::string();
    // A model's file lives on the hub's file host, not on the hub itself;
    // the hub's token still stays with the hub.
    request.redirectScope = platform::RedirectScope::anyOrigin;
    if (!proxies) return;
    const auto origin = platform::url::origin(request.url);
    const bool secure = origin && origin->rfind("https:", 0) == 0;
    const auto& entry = secure ? proxies->https : proxies->http;
    if (entry && entry->enable) {
        const bool ipv6 = entry->host.find(':') != std::string::npos;
        request.proxy = "http://" + (ipv6 ? "[" + entry->host + "]" : entry->host) + ":" + std::to_string(entry->port);
    }
}

}  // namespace brookvoice
