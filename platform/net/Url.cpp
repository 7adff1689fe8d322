#include "platform/net/Url.h"
#include "platform/net/CurlLibrary.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace platform::url {
namespace {
struct UrlHandle {
    CURLU* h = ::platform::curl::api().url();
    ~UrlHandle() { ::platform::curl::api().urlCleanup(h); }
};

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
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
    }
    return out;
}
}  // namespace

std::optional<std::string> origin(std::string_view text) {
    UrlHandle u;
    if (!parse(u, text)) return std::nullopt;
    auto scheme = part(u.h, CURLUPART_SCHEME);
    auto h = part(u.h, CURLUPART_HOST);
    if (!scheme || !h) return std::nullopt;
    std::string out = lower(*scheme) + "://" + lower(*h);
    if (auto port = part(u.h, CURLUPART_PORT)) out += ":" + *port;
    return out;
}

std::optional<std::string> host(std::string_view text) {
    UrlHandle u;
    if (!parse(u, text)) return std::nullopt;
    auto h = part(u.h, CURLUPART_HOST);
    if (!h) return std::nullopt;
    return lower(*h);
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    UrlHandle u;
    if (!parse(u, base)) return std::nullopt;
    std::string ref(reference);
    if (::platform::curl::api().urlSet(u.h, CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return part(u.h, CURLUPART_URL);
}

std::string encodePathSegment(std::string_view segment) { return encode(segment); }
std::string encodeQueryValue(std::string_view value) { return encode(value); }

std::string redacted(std::string_view text) {
    if (auto o = origin(text)) return *o;
    return "(invalid URL)";
}

bool isThisComputer(std::string_view host) {
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

}  // namespace platform::url
