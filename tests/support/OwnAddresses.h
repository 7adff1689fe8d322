#pragma once
// The ways a test reaches this computer other than by a loopback literal:
// its host name, when every address that name resolves to is this
// computer's, and the first address of an interface other than loopback
// (IPv4, and IPv6 other than link-local). Each comes with the address a test
// server binds to be reached that way. A machine may have none of them: a
// test skips, and says so, what it can't make.
#include <string>
#include <vector>

namespace testsupport {

struct OwnAddress {
    std::string host;    // as a URL writes it: "vm", "192.0.2.2", "[fd00::2]"
    std::string bindTo;  // "127.0.0.1", "192.0.2.2", "fd00::2"
    std::string what;    // for messages: "the host name vm"
};

std::vector<OwnAddress> ownAddresses();

}  // namespace testsupport
