#pragma once
// Watches the machine's network path and calls a closure each time the
// network comes back after it was unavailable. Path changes are learnt from
// rtnetlink (link, address and route events); after each event the path is
// judged by NetworkPath. When the kernel can't be asked, the path counts as
// satisfied, so nothing waits for a return that can't be seen.
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class NetworkMonitor {
public:
    // Feeds path updates (true: satisfied) to a handler from a thread of its
    // own, until stopped.
    class PathSource {
    public:
        virtual ~PathSource() = default;
        virtual void start(std::function<void(bool satisfied)> update) = 0;
        // Stops the updates; when it returns no update is running or will run.
        virtual void stop() = 0;
    };
    // The rtnetlink source.
    static std::unique_ptr<PathSource> systemSource();

    explicit NetworkMonitor(std::function<void()> onReturn, std::unique_ptr<PathSource> source = systemSource());
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Starts watching (once).
    void start();

    // One path update: calls `onReturn` when a satisfied update follows an
    // unsatisfied one. The first update only records the status.
    void handle(bool satisfied);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<PathSource> source_;
    bool started_ = false;
};

}  // namespace platform
