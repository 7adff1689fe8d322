#include "platform/net/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Tasks.h"
#include "platform/env/Environment.h"
#include "platform/net/CurlLibrary.h"
#include "platform/net/ThisComputer.h"
#include "platform/net/Url.h"

namespace platform {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

UrlErrorCode codeFor(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL: return UrlErrorCode::unsupportedURL;
        case CURLE_URL_MALFORMAT: return UrlErrorCode::badURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return UrlErrorCode::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return UrlErrorCode::cannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return UrlErrorCode::timedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return UrlErrorCode::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return UrlErrorCode::secureConnectionFailed;
        case CURLE_ABORTED_BY_CALLBACK: return UrlErrorCode::cancelled;
        case CURLE_WRITE_ERROR: return UrlErrorCode::cannotWriteToFile;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_TOO_MANY_REDIRECTS: return UrlErrorCode::badServerResponse;
        default: return UrlErrorCode::unknown;
    }
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The origin of a URL as libcurl's parser writes it (an IPv4 address in
// its plain form, say), so a URL a user typed and one a redirect led to
// compare alike.
std::optional<std::string> canonicalOrigin(const std::string& text) {
    const auto written = url::resolve(text, text);
    return url::origin(written ? *written : text);
}

// Whether the process environment names a proxy libcurl would take for a
// request that names none itself.
bool environmentNamesAProxy(bool secure) {
    // libcurl reads "http_proxy" in lower case only.
    const std::vector<const char*> names =
        secure ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
               : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
    return std::any_of(names.begin(), names.end(), [](const char* name) {
        const auto value = Environment::process(name);
        return value && !value->empty();
    });
}

// Where one hop of a request goes, as far as a proxy and a key are
// concerned: whether its host is this computer (ThisComputer's rule, its
// host read as libcurl writes it, so "127.1" is the address it stands for),
// and for a name resolved here the addresses to connect to. A name is
// resolved only when the answer matters: when a proxy could carry the hop,
// or a key would travel over plain http.
struct Destination {
    std::string host;
    int port = 0;
    bool secure = false;
    ThisComputer::Verdict verdict;
};

Destination destinationOf(const std::string& text, const HttpRequest& request, bool carriesKey) {
    Destination to;
    const auto written = url::resolve(text, text);
    const std::string& spelled = written ? *written : text;
    const auto origin = url::origin(spelled);
    const auto host = url::host(spelled);
    if (!origin || !host) return to;
    to.host = *host;
    to.secure = origin->starts_with("https://");
    to.port = to.secure ? 443 : 80;
    const auto portColon = origin->rfind(':');
    if (portColon != std::string::npos && portColon > origin->find("://") && origin->back() != ']')
        to.port = std::stoi(origin->substr(portColon + 1));
    const bool proxied = request.proxy ? !request.proxy->empty() : environmentNamesAProxy(to.secure);
    const bool lookUp = proxied || (!to.secure && carriesKey);
    to.verdict = ThisComputer::judge(to.host, lookUp ? ThisComputer::Lookup::resolver : ThisComputer::Lookup::none);
    return to;
}

struct Transfer {
    const HttpStreamHandlers* handlers = nullptr;
    bool followRedirects = true;
    std::string* body = nullptr;  // when buffering
    HttpHeaders headers;
    int status = 0;
    bool announced = false;
    bool stoppedByHandler = false;
    bool idleExpired = false;
    std::stop_token stop;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    double idleLimit = 60;
    curl_off_t lastDown = -1, lastUp = -1;
    CURL* curl = nullptr;
    FILE* upload = nullptr;

    void announce() {
        if (announced) return;
        announced = true;
        long code = 0;
        ::platform::curl::api().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
        if (followRedirects && isRedirect(status)) return;  // the next hop answers instead
        if (handlers && handlers->onResponse) handlers->onResponse(status, headers);
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    t->lastActivity = std::chrono::steady_clock::now();
    if (line.rfind("HTTP/", 0) == 0) {  // a new response (a redirect hop, or 100 Continue)
        t->headers.clear();
        t->announced = false;
        return n;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty()) {
        long code = 0;
        ::platform::curl::api().easyGetinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) t->announce();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->headers.emplace_back(std::move(name), std::string(value));
    return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    t->announce();
    if (t->followRedirects && isRedirect(t->status)) return n;
    if (t->body) {
        t->body->append(data, n);
        return n;
    }
    if (t->handlers && t->handlers->onData && !t->handlers->onData(data, n)) {
        t->stoppedByHandler = true;
        return 0;
    }
    return n;
}

int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return 1;
    auto now = std::chrono::steady_clock::now();
    if (dlNow != t->lastDown || ulNow != t->lastUp) {
        t->lastDown = dlNow;
        t->lastUp = ulNow;
        t->lastActivity = now;
    } else if (std::chrono::duration<double>(now - t->lastActivity).count() > t->idleLimit) {
        t->idleExpired = true;
        return 1;
    }
    if (t->handlers && t->handlers->onProgress && dlNow > 0) t->handlers->onProgress(dlNow, dlTotal);
    return 0;
}

// Runs one transfer to its end. The progress callback keeps the idle limit
// and notices a stop, but libcurl calls it only when it wakes, and left to
// itself it may sleep a whole second while nothing arrives: it is woken here
// by the time the idle limit could pass, and at least ten times a second.
CURLcode perform(CURL* c, const Transfer& t) {
    const auto& api = ::platform::curl::api();
    std::unique_ptr<CURLM, decltype(api.multiCleanup)> multi(api.multiInit(), api.multiCleanup);
    if (!multi || api.multiAddHandle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (api.multiPerform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (!running) {
            int queued = 0;
            while (CURLMsg* message = api.multiInfoRead(multi.get(), &queued))
                if (message->msg == CURLMSG_DONE && message->easy_handle == c) result = message->data.result;
            break;
        }
        const auto idleLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            t.lastActivity + std::chrono::duration<double>(t.idleLimit) - std::chrono::steady_clock::now());
        const int wait = static_cast<int>(std::clamp<long long>(idleLeft.count() + 1, 1, 100));
        if (api.multiPoll(multi.get(), nullptr, 0, wait, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    api.multiRemoveHandle(multi.get(), c);
    return result;
}

enum class Listening { no, yes, unknown };

// One loopback address: a blocking connect answers at once there (refused,
// or accepted and closed again), except on a full queue, which the short
// send limit turns into "unknown".
Listening listeningAt(int family, const void* address, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno == EAFNOSUPPORT ? Listening::no : Listening::unknown;
    timeval limit{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result;
    if (family == AF_INET) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        std::memcpy(&to.sin_addr, address, sizeof to.sin_addr);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        std::memcpy(&to.sin6_addr, address, sizeof to.sin6_addr);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    if (result == 0) return Listening::yes;
    return error == ECONNREFUSED || error == EADDRNOTAVAIL || error == ENETUNREACH ? Listening::no : Listening::unknown;
}

// True when the request goes straight to a port on this computer where
// nothing listens: libcurl would fail it with "couldn't connect", so it
// fails at once without loading libcurl and the libraries behind it (a
// health check that asks a local server that is not running stays light).
// Anything uncertain (a full queue) leaves it to libcurl; no proxy stands in
// the way of a request to this computer.
bool nothingListensHere(const HttpRequest& request) {
    const auto origin = url::origin(request.url);
    const auto host = url::host(request.url);
    if (!origin || !host || (*host != "localhost" && *host != "127.0.0.1" && *host != "[::1]")) return false;
    const bool https = origin->starts_with("https://");
    if (!https && !origin->starts_with("http://")) return false;
    std::uint16_t port = https ? 443 : 80;
    const auto portColon = origin->rfind(':');
    if (portColon != std::string::npos && portColon > origin->find("://") && origin->back() != ']')
        port = static_cast<std::uint16_t>(std::stoi(origin->substr(portColon + 1)));
    const in_addr v4{htonl(INADDR_LOOPBACK)};
    const in6_addr v6 = IN6ADDR_LOOPBACK_INIT;
    std::vector<Listening> answers;
    if (*host != "[::1]") answers.push_back(listeningAt(AF_INET, &v4, port));
    if (*host != "127.0.0.1") answers.push_back(listeningAt(AF_INET6, &v6, port));
    return std::all_of(answers.begin(), answers.end(), [](Listening l) { return l == Listening::no; });
}

HttpResponse perform(const HttpRequest& request, const HttpStreamHandlers* handlers, std::stop_token stop) {
    // A request given no token of its own ends with the task that makes it.
    if (!stop.stop_possible()) stop = currentStopToken();

    if (!url::origin(request.url)) throw NetError(UrlErrorCode::badURL, "not a valid URL");
    if (nothingListensHere(request))
        throw NetError(UrlErrorCode::cannotConnectToHost,
                       "the request to " + url::redacted(request.url) + " failed: Couldn't connect to server");
    // As libcurl writes it, as it writes the places redirects lead to.
    const auto firstOrigin = canonicalOrigin(request.url);

    std::string currentUrl = request.url;
    std::string method = request.method;
    bool sendBody = true;

    for (int hop = 0;; ++hop) {
        std::unique_ptr<CURL, decltype(::platform::curl::api().easyCleanup)> curl(::platform::curl::api().easyInit(), ::platform::curl::api().easyCleanup);
        if (!curl) throw NetError(UrlErrorCode::unknown, "couldn't start a request");
        Transfer t;
        t.curl = curl.get();
        t.handlers = handlers;
        t.stop = stop;
        t.idleLimit = request.idleTimeoutSeconds;
        t.followRedirects = request.followRedirects;
        HttpResponse response;
        if (!handlers) t.body = &response.body;

        const bool sameOrigin = canonicalOrigin(currentUrl) == firstOrigin;
        const bool authorizes =
            (request.bearerToken && sameOrigin) ||
            (sameOrigin && std::any_of(request.headers.begin(), request.headers.end(),
                                       [](const auto& header) { return iequals(header.first, "authorization"); }));
        const Destination to = destinationOf(currentUrl, request, authorizes);
        // A key never travels in the clear to another computer, whoever set
        // it on the request and whatever a resolver answered before.
        const bool mayAuthorize = sameOrigin && (to.secure || to.verdict.thisComputer);
        curl_slist* headerList = nullptr;
        for (const auto& [name, value] : request.headers) {
            if (!mayAuthorize && iequals(name, "authorization")) continue;
            headerList = ::platform::curl::api().slistAppend(headerList, (name + ": " + value).c_str());
        }
        if (request.bearerToken && mayAuthorize)
            headerList = ::platform::curl::api().slistAppend(headerList, ("Authorization: Bearer " + *request.bearerToken).c_str());
        // No "Expect: 100-continue" round trip for uploads.
        headerList = ::platform::curl::api().slistAppend(headerList, "Expect:");
        std::unique_ptr<curl_slist, decltype(::platform::curl::api().slistFreeAll)> headerGuard(headerList, ::platform::curl::api().slistFreeAll);

        CURL* c = curl.get();
        ::platform::curl::api().easySetopt(c, CURLOPT_URL, currentUrl.c_str());
        ::platform::curl::api().easySetopt(c, CURLOPT_HTTPHEADER, headerList);
        ::platform::curl::api().easySetopt(c, CURLOPT_NOSIGNAL, 1L);
        ::platform::curl::api().easySetopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        ::platform::curl::api().easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Traffic to this computer stays on it: no proxy sees it, whatever
        // the environment names (an empty proxy overrides every variable). A
        // name resolved here goes to the very addresses judged.
        curl_slist* pinned = nullptr;
        if (to.verdict.thisComputer) {
            ::platform::curl::api().easySetopt(c, CURLOPT_PROXY, "");
            if (!to.verdict.addresses.empty()) {
                std::string entry = to.host + ":" + std::to_string(to.port) + ":";
                for (size_t i = 0; i < to.verdict.addresses.size(); ++i)
                    entry += (i ? "," : "") + to.verdict.addresses[i];
                pinned = ::platform::curl::api().slistAppend(nullptr, entry.c_str());
                ::platform::curl::api().easySetopt(c, CURLOPT_RESOLVE, pinned);
            }
        } else if (request.proxy) {
            ::platform::curl::api().easySetopt(c, CURLOPT_PROXY, request.proxy->c_str());
        }
        std::unique_ptr<curl_slist, decltype(::platform::curl::api().slistFreeAll)> pinGuard(pinned, ::platform::curl::api().slistFreeAll);
        ::platform::curl::api().easySetopt(c, CURLOPT_HEADERFUNCTION, onHeader);
        ::platform::curl::api().easySetopt(c, CURLOPT_HEADERDATA, &t);
        ::platform::curl::api().easySetopt(c, CURLOPT_WRITEFUNCTION, onWrite);
        ::platform::curl::api().easySetopt(c, CURLOPT_WRITEDATA, &t);
        ::platform::curl::api().easySetopt(c, CURLOPT_NOPROGRESS, 0L);
        ::platform::curl::api().easySetopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        ::platform::curl::api().easySetopt(c, CURLOPT_XFERINFODATA, &t);
        ::platform::curl::api().easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutSeconds * 1000));
        // Whole seconds backstop for the idle limit; the progress callback
        // enforces it precisely.
        ::platform::curl::api().easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        ::platform::curl::api().easySetopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.idleTimeoutSeconds + 1)));

        FILE* upload = nullptr;
        if (method == "GET") {
            ::platform::curl::api().easySetopt(c, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            ::platform::curl::api().easySetopt(c, CURLOPT_NOBODY, 1L);
        } else {
            if (sendBody && request.bodyFile) {
                upload = std::fopen(request.bodyFile->c_str(), "rb");
                if (!upload) throw NetError(UrlErrorCode::unknown, "couldn't read the request body file");
                std::fseek(upload, 0, SEEK_END);
                long size = std::ftell(upload);
                std::fseek(upload, 0, SEEK_SET);
                ::platform::curl::api().easySetopt(c, CURLOPT_POST, 1L);
                ::platform::curl::api().easySetopt(c, CURLOPT_READDATA, upload);
                ::platform::curl::api().easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
            } else {
                ::platform::curl::api().easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sendBody ? request.body.size() : 0));
                ::platform::curl::api().easySetopt(c, CURLOPT_POSTFIELDS, sendBody ? request.body.data() : "");
            }
            ::platform::curl::api().easySetopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        CURLcode rc = perform(c, t);
        if (upload) std::fclose(upload);

        long code = 0;
        ::platform::curl::api().easyGetinfo(c, CURLINFO_RESPONSE_CODE, &code);
        const std::string where = url::redacted(currentUrl);
        if (rc != CURLE_OK) {
            if (t.idleExpired || rc == CURLE_OPERATION_TIMEDOUT)
                throw NetError(UrlErrorCode::timedOut, "the request to " + where + " timed out");
            if (rc == CURLE_ABORTED_BY_CALLBACK || t.stoppedByHandler)
                throw NetError(UrlErrorCode::cancelled, "the request to " + where + " was cancelled");
            UrlErrorCode mapped = codeFor(rc);
            throw NetError(mapped, "the request to " + where + " failed: " + ::platform::curl::api().easyStrerror(rc));
        }
        t.announce();
        response.status = static_cast<int>(code);
        response.headers = std::move(t.headers);
        response.url = currentUrl;

        if (request.followRedirects && isRedirect(response.status)) {
            auto location = response.header("location");
            if (location) {
                if (hop >= request.maxRedirects)
                    throw NetError(UrlErrorCode::badServerResponse, "too many redirects from " + where);
                auto next = url::resolve(currentUrl, *location);
                const auto nextOrigin = next ? canonicalOrigin(*next) : std::nullopt;
                if (!nextOrigin) throw NetError(UrlErrorCode::badServerResponse, "a bad redirect from " + where);
                if (!HttpClient::mayRedirect(request.redirectScope, firstOrigin.value_or(""), where, *nextOrigin))
                    throw RedirectRefused(where, *nextOrigin);
                currentUrl = *next;
                if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
                    method = "GET";
                    sendBody = false;
                }
                continue;
            }
        }
        return response;
    }
}

}  // namespace

NetError::NetError(UrlErrorCode code, std::string message)
    : std::runtime_error(std::move(message)), code_(code) {}

RedirectRefused::RedirectRefused(std::string from, std::string target)
    : NetError(UrlErrorCode::badServerResponse,
               "the request to " + from + " was redirected to " + target + ", which it may not follow"),
      from_(std::move(from)),
      target_(std::move(target)) {}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

bool HttpClient::mayRedirect(RedirectScope scope, std::string_view first, std::string_view from, std::string_view to) {
    if (from.starts_with("https:") && !to.starts_with("https:")) return false;
    return scope == RedirectScope::anyOrigin || to == first;
}

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) {
    return perform(request, nullptr, std::move(stop));
}

HttpResponse HttpClient::stream(const HttpRequest& request, const HttpStreamHandlers& handlers, std::stop_token stop) {
    return perform(request, &handlers, std::move(stop));
}

}  // namespace platform
