#pragma once
// The one HTTP layer of the program (libcurl underneath).
//
// - Time-outs are idle limits: a connect limit and a limit on time without a
//   byte moving, never a cap on the whole transfer.
// - A bearer token is sent only to the origin of the first request; a
//   redirect to another origin drops it (and any Authorization header).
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

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // When set, the body is streamed from this file instead of `body`.
    std::optional<std::filesystem::path> bodyFile;
    // Sent as "Authorization: Bearer <token>" to the first request's origin only.
    std::optional<std::string> bearerToken;
    double connectTimeoutSeconds = 30;
    // Seconds without a byte moving in either direction before the request
    // fails with `timedOut`.
    double idleTimeoutSeconds = 60;
    bool followRedirects = true;
    int maxRedirects = 10;
    // The proxy for this request ("http://host:port"). An empty string means
    // no proxy at all, whatever the process environment says; unset leaves
    // libcurl's own choice.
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
};

}  // namespace platform
