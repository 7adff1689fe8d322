#pragma once
// The one rule for every server address a user types in: http or https with
// a host, and plain http only to this computer, because anything else would
// carry meeting text across the network unencrypted.
#include <stdexcept>
#include <string>

#include "platform/net/ThisComputer.h"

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
    // Plain http is taken to this computer only (ThisComputer); a host name
    // is resolved to tell, unless `names` says not to (on the window thread,
    // where a name then counts as another computer).
    static std::string url(const std::string& baseURL, const std::string& path,
                           platform::ThisComputer::Lookup names = platform::ThisComputer::Lookup::resolver);

    // Whether a host is this computer, as far as can be told without asking
    // the resolver: "localhost", a loopback address or one of this computer's
    // own (ThisComputer).
    static bool isLocalHost(const std::string& host);
    // The lower-cased scheme and host of an absolute URL, when it has both.
    static bool split(const std::string& text, std::string& scheme, std::string& host);
};

}  // namespace scribwell
