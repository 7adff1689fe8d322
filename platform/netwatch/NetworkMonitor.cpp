/*
 * Reduces a stream of path updates to one event: the network was gone and is back. A netlink
 * socket, read on a thread of its own, tells only that something changed; the verdict is then read
 * afresh from the routing tables. It passes through a closure into the shared state, where it is
 * compared with the previous one under a mutex. Shutdown marks that state dead first, then wakes
 * the thread through a pipe and joins it.
 */
#include "platform/netwatch/NetworkMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/netwatch/NetworkPath.h"

namespace platform {

// onReturn runs with this mutex held, so it must not call handle or destroy the monitor: either
// would lock the mutex again on the same thread.
struct NetworkMonitor::State {
    std::mutex mutex;  // updates are serial: the one watcher thread, or a test
    std::optional<bool> wasSatisfied;
    std::function<void()> onReturn;
    bool alive = true;
};

NetworkMonitor::NetworkMonitor(std::function<void()> onReturn, std::unique_ptr<PathSource> source)
    : state_(std::make_shared<State>()), source_(std::move(source)) {
    state_->onReturn = std::move(onReturn);
}

NetworkMonitor::~NetworkMonitor() {
    {
        // Taking the lock waits out a callback that is running; a later update finds alive false
        // and leaves.
        std::lock_guard lock(state_->mutex);
        state_->alive = false;
    }
    if (source_ && started_) source_->stop();
}

void NetworkMonitor::start() {
    if (started_ || !source_) return;
    started_ = true;
    std::weak_ptr<State> weak = state_;
    source_->start([weak](bool satisfied) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (!state->alive) return;
        // An empty optional is not equal to false, so a first update of true calls nothing.
        // Updates true, false, false, true call onReturn once, at the last.
        if (state->wasSatisfied == false && satisfied && state->onReturn) state->onReturn();
        state->wasSatisfied = satisfied;
    });
}

void NetworkMonitor::handle(bool satisfied) {
    std::lock_guard lock(state_->mutex);
    if (!state_->alive) return;
    if (state_->wasSatisfied == false && satisfied && state_->onReturn) state_->onReturn();
    state_->wasSatisfied = satisfied;
}

namespace {
class NetlinkSource : public NetworkMonitor::PathSource {
public:
    ~NetlinkSource() override { stop(); }

    void start(std::function<void(bool)> update) override {
        int pipeFds[2];
        if (::pipe(pipeFds) == 0) {
            wakeRead_ = pipeFds[0];
            wakeWrite_ = pipeFds[1];
        }
        thread_ = std::thread([this, update = std::move(update)] { run(update); });
    }

    void stop() override {
        // The monitor's destructor and this class's own both come here; the second time the thread
        // is already joined.
        if (!thread_.joinable()) return;
        if (wakeWrite_ >= 0) {
            char c = 0;
            [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
        }
        // The thread polls the read end, so both ends stay open until it has ended.
        thread_.join();
        if (wakeRead_ >= 0) ::close(wakeRead_);
        if (wakeWrite_ >= 0) ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
    }

private:
    static bool judge() { return NetworkPath::satisfied().value_or(true); }

    void run(const std::function<void(bool)>& update) {
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                RTMGRP_IPV6_ROUTE;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        // The socket is bound before this first verdict, so a change that happens while it is
        // formed is queued and causes another.
        update(fd >= 0 ? judge() : true);
        if (fd < 0) {
            // Can't tell: reachable, and no further updates. Wait for stop.
            pollfd wake{wakeRead_, POLLIN, 0};
            if (wakeRead_ >= 0) ::poll(&wake, 1, -1);
            return;
        }
        char buffer[8192];
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            int n = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (wakeRead_ >= 0 && (fds[1].revents & POLLIN)) break;
            if (fds[0].revents & POLLIN) {
                // Drain what is queued, then judge once for the batch of events.
                while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
                update(judge());
            }
        }
        ::close(fd);
    }

    std::thread thread_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};
}  // namespace

std::unique_ptr<NetworkMonitor::PathSource> NetworkMonitor::systemSource() { return std::make_unique<NetlinkSource>(); }

}  // namespace platform
