#pragma once
// Whether this machine has a usable network path: an interface that is up
// with a default route (IPv4 or IPv6) through it.
#include <filesystem>
#include <optional>

namespace platform {

class NetworkPath {
public:
    // True: a default route exists; false: none; nothing when the routing
    // tables can't be read.
    static std::optional<bool> satisfied();
    // The same over given copies of "/proc/net/route" and "/proc/net/ipv6_route".
    static std::optional<bool> satisfied(const std::filesystem::path& ipv4Routes, const std::filesystem::path& ipv6Routes);
};

}  // namespace platform
