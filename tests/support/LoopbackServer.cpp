/*
 * Runs an HTTP server on a thread of its own. Each way to start binds on the caller's thread
 * first, so a failure is thrown there and the port is known, and then `listen` serves on the new
 * thread and returns once the server runs.
 */
#include "tests/support/LoopbackServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testsupport {

LoopbackServer::LoopbackServer() = default;

int LoopbackServer::unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which asks the kernel to pick a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("couldn't take a loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("couldn't bind a loopback port");
    listen();
}

void LoopbackServer::start(int port) {
    if (!server_.bind_to_port("127.0.0.1", port)) throw std::runtime_error("couldn't bind loopback port " + std::to_string(port));
    port_ = port;
    listen();
}

void LoopbackServer::startAt(const std::string& address) {
    port_ = server_.bind_to_any_port(address);
    if (port_ <= 0) throw std::runtime_error("couldn't bind a port at " + address);
    // Set only after the bind succeeded, so `baseUrl` names the address in use.
    address_ = address;
    listen();
}

void LoopbackServer::listen() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LoopbackServer::stop() {
    // Without a running thread there is nothing to stop, so a second call, or one before any
    // start, does nothing.
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

std::string LoopbackServer::baseUrl() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

}  // namespace testsupport
