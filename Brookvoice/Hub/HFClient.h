#pragma once
// The thin client every hub request of the speech package shares: the access
// token, the shared request settings, the paging rule of the listing API,
// the sniffing of HTML error pages and the reading of "Retry-After".
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Brookvoice/Hub/SessionConfiguration.h"
#include "platform/net/HttpClient.h"

namespace brookvoice {

class HFClient {
public:
    // The shared settings of hub requests, made once on first use with the
    // proxies of the environment ("https_proxy", "http_proxy").
    static const SessionConfiguration& session();

    // While on, nothing is sent to the hub.
    static bool offlineMode();
    static void setOfflineMode(bool on);

    // "HF_TOKEN", else "HUGGING_FACE_HUB_TOKEN", else
    // "HUGGINGFACEHUB_API_TOKEN", unchanged (an empty value counts).
    static std::optional<std::string> huggingFaceToken();

    // Fills in the request settings and the bearer token. The token is set
    // only when the URL belongs to the hub's own origin (the registry's base
    // URL), so a listing's next-page link or a file on another host never sees
    // it, and only over https or to this computer, as every key. A mirror's
    // host name is resolved to tell: never called on the window thread.
    static void prepare(platform::HttpRequest& request, const SessionConfiguration& configuration);

    // One request of the hub: over HTTP, or answered from the folder of a
    // local mirror when it is a "file:" URL (LocalMirror).
    static platform::HttpResponse send(const platform::HttpRequest& request, std::stop_token stop = {});
    static platform::HttpResponse stream(const platform::HttpRequest& request,
                                         const platform::HttpStreamHandlers& handlers, std::stop_token stop = {});

    // The next page of a paginated answer, from its "Link" header.
    static std::optional<std::string> nextPageURL(const platform::HttpResponse& response);

    // Whether the first 512 bytes are an HTML or XML document.
    static bool looksLikeHTML(std::string_view body);

    // Throws DownloadError::htmlErrorResponse when a body that should be JSON
    // is an HTML page; `path` names the request in the error.
    static void validateJSONResponse(std::string_view body, const std::string& path);

    // Seconds the server asks to wait, from "Retry-After" (a number or an HTTP date).
    static std::optional<double> retryAfter(const platform::HttpResponse& response);
    static std::optional<double> retryAfter(const platform::HttpHeaders& headers);
};

}  // namespace brookvoice
