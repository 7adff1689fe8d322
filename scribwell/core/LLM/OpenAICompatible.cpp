/*
 * Checks a server address and joins a request path to it. url() trims the address, has split()
 * take out scheme and host, refuses everything but http and https, and for plain http asks whether
 * the host is this computer. Both refusals are thrown as EndpointError, whose kind tells them
 * apart. No connection is opened here, though url() may ask the resolver about a host name.
 */
#include "scribwell/core/LLM/OpenAICompatible.h"

#include <algorithm>
#include <cctype>

#include "platform/net/Url.h"
#include "scribwell/core/LLM/Utf8.h"

namespace scribwell {
namespace {
// Cuts slashes at both ends only: "//api/tags/" becomes "api/tags", and a text of nothing but
// slashes becomes empty.
std::string trimSlashes(std::string s) {
    size_t b = s.find_first_not_of('/');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of('/');
    return s.substr(b, e - b + 1);
}
std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

OpenAICompatible::EndpointError OpenAICompatible::EndpointError::invalid(const std::string& baseURL) {
    return EndpointError(Kind::invalid, {}, baseURL, "\"" + baseURL + "\" is not an http(s) URL with a host");
}

OpenAICompatible::EndpointError OpenAICompatible::EndpointError::insecure(const std::string& host,
                                                                          const std::string& baseURL) {
    return EndpointError(Kind::insecure, host, baseURL,
                         baseURL + " is plain http to " + host + ", which would carry the meeting " +
                             "across the network unencrypted — use https for a server on another " +
                             "machine (a TLS proxy in front of Ollama will do), or an address on this computer");
}

bool OpenAICompatible::isLocalHost(const std::string& host) {
    return platform::url::isThisComputer(host, platform::ThisComputer::Lookup::none);
}

bool OpenAICompatible::split(const std::string& text, std::string& scheme, std::string& host) {
    auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return false;
    }
    auto h = platform::url::host(text);
    if (!h || h->empty()) return false;
    scheme = lower(text.substr(0, colon));
    host = *h;
    return true;
}

std::string OpenAICompatible::url(const std::string& baseURL, const std::string& path, platform::ThisComputer::Lookup names) {
    std::string trimmed = trimSlashes(utf8::trimmed(baseURL));
    std::string scheme, host;
    if (!split(trimmed, scheme, host) || (scheme != "http" && scheme != "https")) throw EndpointError::invalid(baseURL);
    // The host is looked up only for plain http; an https address never waits for the resolver
    // here.
    if (scheme != "https" && !platform::url::isThisComputer(host, names)) {
        std::string shown = host;
        // An IPv6 host may come in brackets; the message shows "[::2]" as "::2".
        if (shown.size() >= 2 && shown.front() == '[' && shown.back() == ']') shown = shown.substr(1, shown.size() - 2);
        throw EndpointError::insecure(shown, trimmed);
    }
    std::string result = trimmed + "/" + trimSlashes(path);
    std::string s2, h2;
    // The joined address is split once more, so that a path can't turn a good base into an address
    // without a host.
    if (!split(result, s2, h2)) throw EndpointError::invalid(baseURL);
    return result;
}

}  // namespace scribwell
