/*
 * Lists the host name and interface addresses under which this computer can reach itself.
 * interfaces collects the machine's own addresses as text; ownAddresses resolves the host name and
 * compares each result with that text, then adds the first usable IPv4 and IPv6 address. Whatever
 * can't be found out is left out of the list, so the result may be empty.
 */
#include "tests/support/OwnAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

namespace testsupport {
namespace {

struct Interfaces {
    std::vector<std::string> all;      // every address of every interface, as numbers
    std::vector<std::string> v4, v6;   // those of interfaces that are up and not loopback
};

// The text is what addresses are compared by; a family other than IPv4 and IPv6 gives "".
std::string numeric(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

Interfaces interfaces() {
    Interfaces found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, with a null pointer in its place.
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
        const std::string text = numeric(i->ifa_addr);
        found.all.push_back(text);
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            found.v4.push_back(text);
        } else {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            // A link-local address works only together with its interface, which the text from
            // inet_ntop doesn't carry.
            if (!IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) found.v6.push_back(text);
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    return address->sa_family == AF_INET6 && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

}  // namespace

std::vector<OwnAddress> ownAddresses() {
    const Interfaces own = interfaces();
    std::vector<OwnAddress> out;

    char name[256] = {};
    // The last byte is kept back so that the name ends in a zero even when it is cut short.
    if (::gethostname(name, sizeof name - 1) == 0 && *name && std::string(name) != "localhost") {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type each address would come back several times, once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &list) == 0) {
            bool allOwn = list != nullptr;
            std::string v4, v6;
            for (const addrinfo* a = list; a; a = a->ai_next) {
                const std::string text = numeric(a->ai_addr);
                // One address that isn't this computer's rules the name out, because a connection
                // by name may pick that one.
                allOwn = allOwn && (isLoopback(a->ai_addr) ||
                                    std::find(own.all.begin(), own.all.end(), text) != own.all.end());
                std::string& first = a->ai_family == AF_INET ? v4 : v6;
                if (first.empty()) first = text;
            }
            ::freeaddrinfo(list);
            if (allOwn) out.push_back({name, v4.empty() ? v6 : v4, std::string("the host name ") + name});
        }
    }
    if (!own.v4.empty()) out.push_back({own.v4.front(), own.v4.front(), "the interface address " + own.v4.front()});
    if (!own.v6.empty())
        out.push_back({"[" + own.v6.front() + "]", own.v6.front(), "the interface address " + own.v6.front()});
    return out;
}

}  // namespace testsupport
