#include "platform/netwatch/NetworkPath.h"

#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {
// "/proc/net/route": Iface Destination Gateway Flags ... Mask; a default
// route has destination and mask 00000000 and is up (flag 0x1).
std::optional<bool> ipv4Default(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (f & 0x1) && iface != "lo") return true;
    }
    return false;
}

// "/proc/net/ipv6_route": dest destlen src srclen nexthop metric ref use flags iface;
// a default route has an all-zero destination of length 00 and is up.
std::optional<bool> ipv6Default(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, ref, use, flags, iface;
        if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> ref >> use >> flags >> iface))
            continue;
        unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
        // RTF_UP (0x1) and not a reject route (RTF_REJECT 0x200).
        if (destination == std::string(32, '0') && length == "00" && (f & 0x1) && !(f & 0x200) && iface != "lo")
            return true;
    }
    return false;
}
}  // namespace

std::optional<bool> NetworkPath::satisfied(const std::filesystem::path& ipv4Routes,
                                           const std::filesystem::path& ipv6Routes) {
    auto v4 = ipv4Default(ipv4Routes);
    auto v6 = ipv6Default(ipv6Routes);
    if (v4 == true || v6 == true) return true;
    if (!v4 && !v6) return std::nullopt;
    return false;
}

std::optional<bool> NetworkPath::satisfied() { return satisfied("/proc/net/route", "/proc/net/ipv6_route"); }

}  // namespace platform
