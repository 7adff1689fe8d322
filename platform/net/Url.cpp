/*
 * Turns URL text into the parts the program compares, and builds new URLs from parts. Questions
 * about where a URL leads (origin, host, whether secrets may go there) run through one strict
 * parser, `authorityOf`, and text it refuses yields no origin or host and may carry no secrets.
 * Only joining a redirect or relative reference to its base is left to libcurl's URL API. The two
 * encoders share one byte-wise routine, and the question of whether a host is this computer is
 * handed to `ThisComputer`.
 */
#include "platform/net/Url.h"
#include "platform/net/CurlLibrary.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace platform::url {
namespace {
// Owns one libcurl URL handle for a scope. Keep it a local that is never copied, since each copy
// would clean up the same handle.
struct UrlHandle {
    CURLU* h = ::platform::curl::api().url();
    ~UrlHandle() { ::platform::curl::api().urlCleanup(h); }
};

// Copies the text out, then releases libcurl's buffer with libcurl's own free. A part that is
// absent or can't be read gives nullopt.
std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (::platform::curl::api().urlGet(h, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    ::platform::curl::api().free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The copy supplies the terminating null that a string_view doesn't promise. A handle that
// couldn't be created counts as a failed parse.
bool parse(UrlHandle& u, std::string_view text) {
    std::string s(text);
    return u.h && ::platform::curl::api().urlSet(u.h, CURLUPART_URL, s.c_str(), 0) == CURLUE_OK;
}

std::string encode(std::string_view text) {
    static const char* hexDigits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: "/" is 0x2F, so 2 and 15 give "%2F".
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}

// `strchr` also matches the terminating null, so a zero byte passes here; `authorityOf` has
// already refused control characters by then. "%" is not in the set, so a percent-encoded host is
// refused.
bool isUnreservedOrSubDelim(unsigned char c) {
    return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}

// The scheme, host and port of an absolute URL with an authority
// ("scheme://[userinfo@]host[:port][/path][?query][#fragment]"), read by
// the generic syntax without the HTTP library. Strict where a lenient
// reading could name another host than the one a request reaches: no
// spaces, control characters or backslashes anywhere, a host of
// letters, digits, "-", "." and the like (or a bracketed IPv6 address),
// and a port of at most five digits up to 65535.
struct Authority {
    std::string scheme, host, port;
};

std::optional<Authority> authorityOf(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (unsigned char c : text.substr(0, colon))
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    Authority out;
    out.scheme = lower(std::string(text.substr(0, colon)));
    std::string_view authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string literal(authority.substr(1, close - 1));
        in6_addr address{};
        if (::inet_pton(AF_INET6, literal.c_str(), &address) != 1) return std::nullopt;
        out.host = "[" + lower(literal) + "]";
        const auto rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        // The first colon ends the name, so in "a:b:80" the port would be "b:80", which the digit
        // check below refuses.
        const auto portColon = authority.find(':');
        const auto name = authority.substr(0, portColon);
        if (name.empty()) return std::nullopt;
        for (unsigned char c : name)
            if (!isUnreservedOrSubDelim(c)) return std::nullopt;
        out.host = lower(std::string(name));
        if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
    }
    // A file URL names this computer's files: another host is no place a
    // request can reach.
    if (out.scheme == "file" && out.host != "localhost" && out.host != "127.0.0.1") return std::nullopt;
    if (!port.empty()) {
        // The length check keeps `stoi` within range: five digits reach 99999 at most.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        const int number = std::stoi(std::string(port));
        if (number > 65535) return std::nullopt;
        // Writing the number back drops leading zeros, so "0443" and "443" give the same origin.
        out.port = std::to_string(number);
    }
    return out;
}
}  // namespace

std::optional<std::string> origin(std::string_view text) {
    const auto parts = authorityOf(text);
    if (!parts) return std::nullopt;
    std::string out = parts->scheme + "://" + parts->host;
    const bool defaultPort = (parts->scheme == "http" && parts->port == "80") ||
                             (parts->scheme == "https" && parts->port == "443");
    if (!parts->port.empty() && !defaultPort) out += ":" + parts->port;
    return out;
}

std::optional<std::string> host(std::string_view text) {
    const auto parts = authorityOf(text);
    if (!parts) return std::nullopt;
    return parts->host;
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    UrlHandle u;
    if (!parse(u, base)) return std::nullopt;
    std::string ref(reference);
    if (::platform::curl::api().urlSet(u.h, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(u.h, CURLUPART_URL);
}

// Takes one raw segment: a "/" in it becomes "%2F", and text already encoded would be encoded
// again.
std::string encodePathSegment(std::string_view segment) { return encode(segment); }
std::string encodeQueryValue(std::string_view value) { return encode(value); }

std::string redacted(std::string_view text) {
    if (auto o = origin(text)) return *o;
    return "(invalid URL)";
}

bool isThisComputer(std::string_view host, ThisComputer::Lookup lookup) {
    return ThisComputer::judge(host, lookup).thisComputer;
}

// https is settled without a lookup. For http, a host name may block for up to `lookupLimit`, and
// a name not resolved in time counts as another computer, so the answer is no.
bool mayCarrySecrets(std::string_view url) {
    const auto parts = authorityOf(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && isThisComputer(parts->host, ThisComputer::Lookup::resolver);
}

}  // namespace platform::url
