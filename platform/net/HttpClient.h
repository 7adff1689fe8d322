#pragma once
// The one HTTP layer of the program (libcurl underneath).
//
// - Time-outs are idle limits: a connect limit and a limit on time without a
//   byte moving, never a cap on the whole transfer.
// - A followed redirect stays within the first request's origin (scheme,
//   host and port) unless the request allows any origin, and never goes
//   from https to plain http: one that would fails with `RedirectRefused`
//   before anything is sent there.
// - A bearer token is sent only to the origin of the first request; a
//   redirect to another origin drops it (and any Authorization header).
//   Neither ever goes over plain http to another computer.
// - A request to this computer (ThisComputer: "localhost", a loopback
//   address, an address of its own, or a name that resolves to these)
//   never goes through a proxy, whatever the environment or the request
//   says; a name resolved to decide it is reached at the addresses judged.
// - Failures are `NetError`s carrying the URL error code the rest of the
//   program stores and compares. Their texts name only the origin, never a
//   path, query or header, so no token ends up in a log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Raw values of the URL error codes that callers store and compare.
enum class UrlErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    cannotWriteToFile = -3003,
    secureConnectionFailed = -1200,
};

class NetError : public std::runtime_error {
public:
    NetError(UrlErrorCode code, std::string message);
    UrlErrorCode code() const { return code_; }
    int rawCode() const { return static_cast<int>(code_); }

private:
    UrlErrorCode code_;
};

// A redirect the request may not follow: to another origin than its scope
// allows, or from https to plain http. Nothing went to where it pointed.
// Its code is `badServerResponse`.
class RedirectRefused : public NetError {
public:
    RedirectRefused(std::string from, std::string target);
    // The origins of the URL that answered with the redirect and of the
    // place it pointed to (never a path or query).
    const std::string& from() const { return from_; }
    const std::string& target() const { return target_; }

private:
    std::string from_;
    std::string target_;
};

// Where a followed redirect may lead.
enum class RedirectScope {
    // Only within the first request's origin: every request that carries a
    // meeting's text, a key or a file.
    sameOrigin,
    // Any origin over http or https: a download whose file lives on another
    // host. The bearer token and an Authorization header still stay with the
    // first origin; any other header goes along, so nothing secret may be in one.
    anyOrigin,
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // When set, the body is streamed from this file instead of `body`.
    std::optional<std::filesystem::path> bodyFile;
    // Sent as "Authorization: Bearer <token>" to the first request's origin
    // only, and there only over https or to this computer.
    std::optional<std::string> bearerToken;
    double connectTimeoutSeconds = 30;
    // Seconds without a byte moving in either direction before the request
    // fails with `timedOut`.
    double idleTimeoutSeconds = 60;
    // Off: a redirect is the response.
    bool followRedirects = true;
    RedirectScope redirectScope = RedirectScope::sameOrigin;
    int maxRedirects = 10;
    // The proxy for this request ("http://host:port"). An empty string means
    // no proxy at all, whatever the process environment says; unset leaves
    // libcurl's own choice. Either way a request to this computer goes
    // straight to it.
    std::optional<std::string> proxy;
};

struct HttpResponse {
    int status = 0;
    // As received; names lower-cased. Only the final response's headers.
    HttpHeaders headers;
    std::string body;
    // The URL that answered, after redirects.
    std::string url;

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Receives a streamed body. `onResponse` is called once per response with
// its status and headers before any of its data (redirects that are
// followed are not shown); `onData` returns false to stop the transfer,
// which then fails with `cancelled`.
struct HttpStreamHandlers {
    std::function<void(int status, const HttpHeaders& headers)> onResponse;
    std::function<bool(const char* data, size_t size)> onData;
    // Bytes received of the current body so far and its announced length (0 when unknown).
    std::function<void(int64_t received, int64_t expected)> onProgress;
};

class HttpClient {
public:
    // The whole body in memory. Throws NetError; an HTTP error status is a
    // response, not an error.
    static HttpResponse send(const HttpRequest& request, std::stop_token stop = {});

    // The body goes to the handlers; the returned response has no body.
    static HttpResponse stream(const HttpRequest& request, const HttpStreamHandlers& handlers,
                               std::stop_token stop = {});

    // The redirect rule: whether a request whose first origin is `first`
    // may follow a redirect from `from` to `to` (origins as url::origin
    // writes them).
    static bool mayRedirect(RedirectScope scope, std::string_view first, std::string_view from, std::string_view to);
};

}  // namespace platform
