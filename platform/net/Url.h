#pragma once
// Small URL helpers. Origins and hosts are read without the HTTP library, so
// checking an address costs nothing; resolving a reference uses libcurl's
// parser, as the requests that follow a redirect do.
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// "scheme://host[:port]" with the scheme and host lower-cased and the
// scheme's default port left out; nothing for text that is not an absolute URL.
std::optional<std::string> origin(std::string_view url);

// The host name, lower-cased.
std::optional<std::string> host(std::string_view url);

// `reference` (absolute, or relative such as "/next?page=2") resolved against `base`.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// One path segment: everything but unreserved characters (A-Z a-z 0-9 - . _ ~)
// percent-encoded, so "/" and ".." can't leave the segment.
std::string encodePathSegment(std::string_view segment);

// A query component value (same rule as a path segment).
std::string encodeQueryValue(std::string_view value);

// For messages and logs: the origin alone, never a path or query that may
// carry a token.
std::string redacted(std::string_view url);

// Whether a host (as a URL gives it) is this computer: "localhost",
// "127.0.0.1" or "::1", compared in lower case with the brackets of an IPv6
// literal ignored. Nothing else counts, not the computer's network name nor
// other loopback addresses. The one rule for where plain http may go.
bool isThisComputer(std::string_view host);

// Whether a host (as a URL gives it) is a loopback address in any spelling
// the URL parser accepts: "localhost", 127.0.0.0/8 (also as "127.1" or a
// single number), "::1" and the IPv4-mapped 127 block. Traffic to it never
// leaves this computer, so it never goes through a proxy.
bool isLoopback(std::string_view host);

}  // namespace platform::url
