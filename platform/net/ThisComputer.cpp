#include "platform/net/ThisComputer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

// Every address as IPv6, an IPv4 one in its mapped form (::ffff:a.b.c.d).
in6_addr mapped(const in_addr& v4) {
    in6_addr out{};
    out.s6_addr[10] = 0xff;
    out.s6_addr[11] = 0xff;
    std::memcpy(&out.s6_addr[12], &v4, sizeof v4);
    return out;
}

std::optional<in6_addr> addressOf(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) return mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    if (address->sa_family == AF_INET6) return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return std::nullopt;
}

bool isOwnAddress(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127) return true;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return false;
    bool own = false;
    for (const ifaddrs* i = interfaces; i && !own; i = i->ifa_next) {
        const auto mine = addressOf(i->ifa_addr);
        own = mine && std::memcmp(&*mine, &address, sizeof address) == 0;
    }
    ::freeifaddrs(interfaces);
    return own;
}

// An address written in the URL itself: IPv6, or IPv4 in the classic forms
// the URL parser also reads ("127.1", "0x7f.0.0.1", "2130706433").
std::optional<in6_addr> literal(const std::string& host) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return v6;
    in_addr v4{};
    if (::inet_aton(host.c_str(), &v4) != 0) return mapped(v4);
    return std::nullopt;
}

// One answer of the resolver, shared by everyone who asks for the name
// while it is on its way and for a little while after.
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    std::vector<in6_addr> addresses;
    std::chrono::steady_clock::time_point at;
};

constexpr auto answerKept = std::chrono::seconds(10);

std::shared_ptr<Answer> ask(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Answer>> answers;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (auto found = answers.find(name); found != answers.end()) {
        std::lock_guard answerLock(found->second->mutex);
        if (!found->second->done || now - found->second->at < answerKept) return found->second;
    }
    if (answers.size() >= 256)
        std::erase_if(answers, [&](const auto& entry) {
            std::lock_guard answerLock(entry.second->mutex);
            return entry.second->done && now - entry.second->at >= answerKept;
        });
    auto answer = std::make_shared<Answer>();
    answers[name] = answer;
    // The resolver can't be interrupted: it finishes on a thread of its own,
    // which holds nothing but its answer, while the asker waits a bounded time.
    std::thread([answer, name] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        std::vector<in6_addr> addresses;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (const addrinfo* a = list; a; a = a->ai_next)
                if (const auto address = addressOf(a->ai_addr)) addresses.push_back(*address);
            ::freeaddrinfo(list);
        }
        std::lock_guard answerLock(answer->mutex);
        answer->addresses = std::move(addresses);
        answer->done = true;
        answer->at = std::chrono::steady_clock::now();
        answer->arrived.notify_all();
    }).detach();
    return answer;
}

std::string numeric(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
        ::inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return "[" + std::string(text) + "]";
}

}  // namespace

ThisComputer::Verdict ThisComputer::judge(std::string_view host, Lookup lookup) {
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.size() > 1 && h.back() == '.') h.pop_back();  // a fully qualified name
    if (h.empty()) return {};
    if (h == "localhost") return {true, {}};
    if (const auto address = literal(h)) return {isOwnAddress(*address), {}};
    if (lookup == Lookup::none || h == "invalid" || h.ends_with(".invalid")) return {};

    const auto answer = ask(h);
    std::unique_lock lock(answer->mutex);
    // Not answered in time: as far as anyone can tell, somewhere else.
    if (!answer->arrived.wait_for(lock, lookupLimit, [&] { return answer->done; })) return {};
    if (answer->addresses.empty() || !std::all_of(answer->addresses.begin(), answer->addresses.end(), isOwnAddress))
        return {};
    Verdict verdict{true, {}};
    for (const auto& address : answer->addresses) {
        std::string text = numeric(address);
        if (std::find(verdict.addresses.begin(), verdict.addresses.end(), text) == verdict.addresses.end())
            verdict.addresses.push_back(std::move(text));
    }
    return verdict;
}

}  // namespace platform
