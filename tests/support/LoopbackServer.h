#pragma once
// A real HTTP server on 127.0.0.1 with an ephemeral port, running on its own
// thread for the life of the object. Tests register handlers on `server()`
// (cpp-httplib) before calling `start()`.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return server_; }
    // Binds, starts the thread and waits until the server accepts connections.
    void start();
    // The same on a port of the caller's choice (one from `unusedPort`): a
    // server that starts later at an address already handed out.
    void start(int port);
    // The same at another address of this computer (an interface's own,
    // such as one from OwnAddresses), on an ephemeral port.
    void startAt(const std::string& address);
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>", or the address it was started at.
    std::string baseUrl() const;

    // A port on 127.0.0.1 where nothing listens (taken and given back), for
    // a server that is not running.
    static int unusedPort();

private:
    void listen();
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string address_ = "127.0.0.1";
};

}  // namespace testsupport
