/*
 * Builds the back-end errors and sorts failures into the classes that callers act on. Excerpts
 * from servers and tools pass through Credentials::withoutSecrets before they are stored, so both
 * the message and the classifiers see only the filtered text. HTTP failures are judged mainly by
 * status, while tool failures are judged by known phrases in their excerpt. isTransient and
 * isUnreachable also understand network errors and POSIX error numbers; isUsageLimit and
 * needsSignIn answer false for anything but an LLMError.
 */
#include "scribwell/core/LLM/LLMError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <system_error>

#include "platform/net/HttpClient.h"
#include "scribwell/core/Config/Credentials.h"

namespace scribwell {
namespace {

// Entries in all these lists must be lower case, because containsAny lowers only the text it
// searches.
constexpr std::initializer_list<const char*> usageLimitPatterns = {
    "usage limit", "rate limit", "quota", "limit reached", "out of credit", "insufficient_quota", "429"};

constexpr std::initializer_list<const char*> signInPatterns = {
    "failed to authenticate", "oauth access token", "not logged in",
    "please run /login",      "invalid authentication", "authentication_error"};

// Signs of trouble that may pass, including cases where the server was reached, such as "bad
// gateway" or "overloaded". Used only for the transient test.
constexpr std::initializer_list<const char*> networkPatterns = {
    "connection refused", "could not connect", "network is unreachable", "no route to host",
    "temporary failure in name resolution", "dns", "timed out", "timeout", "offline", "connection reset",
    "econnrefused", "service unavailable", "overloaded", "connection error", "network error", "fetch failed",
    "unable to connect", "enotfound", "eai_again", "etimedout", "econnreset", "ehostunreach", "enetunreach",
    "socket hang up", "error sending request", "stream disconnected", "internal server error", "bad gateway",
    "gateway timeout"};

// A subset of networkPatterns, so a tool failure that counts as unreachable is also transient.
// Timeouts, resets and server errors are left out, since there the request may have arrived.
constexpr std::initializer_list<const char*> unreachablePatterns = {
    "connection refused", "could not connect", "network is unreachable", "no route to host",
    "temporary failure in name resolution", "offline", "econnrefused", "enotfound", "eai_again", "ehostunreach",
    "enetunreach", "unable to connect", "connection error", "error sending request"};

bool containsAny(const std::string& text, std::initializer_list<const char*> patterns) {
    std::string lower = text;
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* p : patterns)
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

// URL-loading error codes by their raw values.
enum : int {
    notConnectedToInternet = -1009,
    networkConnectionLost = -1005,
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    dnsLookupFailed = -1006,
    internationalRoamingOff = -1018,
    dataNotAllowed = -1020,
    resourceUnavailable = -1008,
    secureConnectionFailed = -1200,
};

// A POSIX error number, when the error is one.
int posixCode(const std::exception& error) {
    // Returns 0 for anything that isn't a POSIX error, and 0 matches no case in the switches that
    // use it. The category is checked because the same number means something else in another
    // category.
    auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return 0;
    const auto& category = system->code().category();
    if (category != std::generic_category() && category != std::system_category()) return 0;
    return system->code().value();
}

}  // namespace

LLMError LLMError::emptyResponse(const std::string& backend) {
    // The stored text is just the back-end's name, while what() gives the full sentence. Status 0
    // stands for kinds that have none.
    return LLMError(Kind::emptyResponse, 0, backend, backend + " returned nothing");
}
LLMError LLMError::malformedResponse(const std::string& backendOrReason) {
    return LLMError(Kind::malformedResponse, 0, backendOrReason, backendOrReason + " returned an unexpected shape");
}
// The excerpt comes from a server's answer or a tool's output, which may
// echo the key it was given.
LLMError LLMError::http(int status, const std::string& excerpt) {
    // Filtered once and used for both the stored text and the message, so neither holds the raw
    // excerpt. Status 429 with "slow down" reads "HTTP 429: slow down".
    std::string text = Credentials::withoutSecrets(excerpt);
    return LLMError(Kind::http, status, text, "HTTP " + std::to_string(status) + ": " + text);
}
LLMError LLMError::exit(int status, const std::string& excerpt) {
    std::string text = Credentials::withoutSecrets(excerpt);
    return LLMError(Kind::exit, status, text, "exited " + std::to_string(status) + ": " + text);
}

namespace {
// Gives the names used in the redirect message. A back-end without an entry still gets a usable
// phrase built from its name.
std::string serviceName(const std::string& backend) {
    if (backend == "anthropic-api") return "The Anthropic API";
    if (backend == "openai-api") return "The OpenAI-compatible server";
    if (backend == "vesky") return "The Vesky summary server";
    if (backend == "ollama") return "Ollama";
    return "The server of " + backend;
}
}  // namespace

LLMError LLMError::redirected(const std::string& backend, const std::string& from, const std::string& target) {
    return LLMError(Kind::redirected, 0, backend,
                    serviceName(backend) + " at " + from + " redirected the request elsewhere, to " + target +
                        "; Vesk sends a meeting only to the address it was given, so nothing went there");
}

bool LLMError::isTransient() const {
    switch (kind_) {
        case Kind::emptyResponse:
        case Kind::malformedResponse:
        case Kind::redirected:
            return false;
        case Kind::http:
            // 429 and everything from 500 up may pass by itself; 401 or 404 won't. The text isn't
            // consulted for this kind.
            return status_ == 429 || status_ > 499;
        case Kind::exit:
            // For a command-line tool a spent allowance or a lapsed sign-in counts as transient
            // too; isUsageLimit and needsSignIn tell these cases apart.
            return containsAny(text_, usageLimitPatterns) || containsAny(text_, signInPatterns) ||
                   containsAny(text_, networkPatterns);
    }
    return false;
}

bool LLMError::isTransient(const std::exception& error) {
    if (auto* e = dynamic_cast<const LLMError*>(&error)) return e->isTransient();
    // A network error is decided by its raw code alone: the default case returns, so it never
    // reaches the POSIX check below.
    if (auto* e = dynamic_cast<const platform::NetError*>(&error)) {
        switch (e->rawCode()) {
            case notConnectedToInternet:
            case networkConnectionLost:
            case timedOut:
            case cannotFindHost:
            case cannotConnectToHost:
            case dnsLookupFailed:
            case internationalRoamingOff:
            case dataNotAllowed:
            case resourceUnavailable:
            case secureConnectionFailed:
                return true;
            default:
                return false;
        }
    }
    // By name: the numbers differ between systems.
    switch (posixCode(error)) {
        case ENETDOWN:
        case ETIMEDOUT:
        case ECONNREFUSED:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

// Narrower than isTransient. An http error is never unreachable, since a server answered. Lost
// connections, timeouts, unavailable resources and failed secure connections are left out of the
// codes, and ETIMEDOUT out of the POSIX numbers.
bool LLMError::isUnreachable(const std::exception& error) {
    if (auto* e = dynamic_cast<const LLMError*>(&error))
        return e->kind_ == Kind::exit && containsAny(e->text_, unreachablePatterns);
    if (auto* e = dynamic_cast<const platform::NetError*>(&error)) {
        switch (e->rawCode()) {
            case notConnectedToInternet:
            case cannotFindHost:
            case cannotConnectToHost:
            case dnsLookupFailed:
            case internationalRoamingOff:
            case dataNotAllowed:
                return true;
            default:
                return false;
        }
    }
    switch (posixCode(error)) {
        case ENETDOWN:
        case ECONNREFUSED:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

bool LLMError::isUsageLimit(const std::exception& error) {
    auto* e = dynamic_cast<const LLMError*>(&error);
    if (!e) return false;
    switch (e->kind_) {
        case Kind::http:
            // The text counts here as well as the status, so a 403 whose body says
            // "insufficient_quota" is a usage limit although isTransient is false for it.
            return e->status_ == 429 || containsAny(e->text_, usageLimitPatterns);
        case Kind::exit:
            return containsAny(e->text_, usageLimitPatterns);
        default:
            return false;
    }
}

// Only a tool's exit can ask for a new sign-in; an HTTP 401 answers false here.
bool LLMError::needsSignIn(const std::exception& error) {
    auto* e = dynamic_cast<const LLMError*>(&error);
    return e && e->kind_ == Kind::exit && containsAny(e->text_, signInPatterns);
}

}  // namespace scribwell
