#pragma once
// The one rule for every server address a user types in: http or https with
// a host, and plain http only to this computer, because anything else would
// carry meeting text across the network unencrypted.
#include <stdexcept>
#include <string>

namespace scribwell {

class OpenAICompatible {
public:
    class EndpointError : public std::runtime_error {
    public:
        enum class Kind { invalid, insecure };
        static EndpointError invalid(const std::string& baseURL);
        static EndpointError insecure(const std::string& host, const std::string& baseURL);

        Kind kind() const { return kind_; }
        // invalid: the address as passed; insecure: the trimmed address.
        const std::string& baseURL() const { return baseURL_; }
        const std::string& host() const { return host_; }
        bool operator==(const EndpointError& other) const {
            return kind_ == other.kind_ && baseURL_ == other.baseURL_ && host_ == other.host_;
        }

    private:
        EndpointError(Kind kind, std::string host, std::string baseURL, const std::string& text)
            : std::runtime_error(text), kind_(kind), baseURL_(std::move(baseURL)), host_(std::move(host)) {}
        Kind kind_;
        std::string baseURL_;
        std::string host_;
    };

    // The request address for `path` below `baseURL`. Throws EndpointError.
    static std::string url(const std::string& baseURL, const std::string& path);

    // "localhost", "127.0.0.1" or "::1" (lower-cased; brackets of an IPv6 literal ignored).
    static bool isLocalHost(const std::string& host);
    // The lower-cased scheme and host of an absolute URL, when it has both.
    static bool split(const std::string& text, std::string& scheme, std::string& host);
};

}  // namespace scribwell
