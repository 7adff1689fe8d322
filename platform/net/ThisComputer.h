#pragma once
// Whether a host is this computer: the one rule behind every choice that
// depends on it (no proxy ever sees traffic to it, and plain http to it may
// carry a key or a meeting, which plain http elsewhere never does).
//
// This computer is "localhost", a loopback address in any spelling the URL
// parser reads ("127.1", "2130706433", "[::1]", the IPv4-mapped 127 block),
// and an address of one of its network interfaces. A host name is this
// computer when every address the system's resolver gives it is; a name of
// the reserved ".invalid" domain never is.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ThisComputer {
public:
    // Whether a host name is looked up. The system's resolver may take
    // seconds (it waits at most `lookupLimit` here), so it is never asked on
    // the window thread: there only "localhost" counts among names.
    enum class Lookup { none, resolver };

    struct Verdict {
        bool thisComputer = false;
        // For a name the resolver placed here: its addresses as numbers
        // ("127.0.1.1", "[fd00::2]"), so that a request reaches exactly the
        // addresses judged and no later answer of the resolver can move it.
        std::vector<std::string> addresses;
    };

    // `host` as a URL gives it (a bracketed IPv6 address, a name with or
    // without its final dot, any case).
    static Verdict judge(std::string_view host, Lookup lookup);

    static constexpr std::chrono::milliseconds lookupLimit{2000};
};

}  // namespace platform
