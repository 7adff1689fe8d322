#pragma once
// Small URL helpers. Origins and hosts are read without the HTTP library, so
// checking an address costs nothing; resolving a reference uses libcurl's
// parser, as the requests that follow a redirect do.
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/ThisComputer.h"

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

// Whether a host (as a URL gives it) is this computer, by the one rule of
// ThisComputer; `lookup` says whether a host name is resolved.
bool isThisComputer(std::string_view host, ThisComputer::Lookup lookup);

// Whether a key, a token or a meeting may travel to `url`: over https
// anywhere, over plain http only to this computer. A host name is resolved,
// so this is never asked on the window thread.
bool mayCarrySecrets(std::string_view url);

}  // namespace platform::url
