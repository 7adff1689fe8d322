// The network-return rule over path updates, the routing-table reading, and
// the rtnetlink watcher's first update.
#include <gtest/gtest.h>

#include <future>

#include "platform/fs/AtomicFile.h"
#include "platform/netwatch/NetworkMonitor.h"
#include "platform/netwatch/NetworkPath.h"
#include "tests/support/TempDir.h"

using platform::NetworkMonitor;

namespace {

// Feeds the updates the test hands it.
struct ManualSource : NetworkMonitor::PathSource {
    std::function<void(bool)> update;
    void start(std::function<void(bool)> u) override { update = std::move(u); }
    void stop() override {}
};

// Each row is a run of updates and the calls it should cause. A call needs a false followed by a
// true, so a first true only records the state: true, true gives 0. In false, true, false, true
// the network returns twice, which gives 2, while the repeats in false, false, true, true add
// nothing.
TEST(NetworkMonitor, CallsOnlyWhenTheNetworkComesBack) {
    struct Case {
        std::vector<bool> updates;
        int calls;
    };
    for (const auto& c : std::vector<Case>{{{true, true}, 0},
                                            {{false, true}, 1},
                                            {{true, false, true}, 1},
                                            {{false, false, true, true}, 1},
                                            {{false, true, false, true}, 2}}) {
        int calls = 0;
        auto source = std::make_unique<ManualSource>();
        // Taken before the move, because the monitor owns the source afterwards and the test still
        // has to feed it.
        auto* raw = source.get();
        NetworkMonitor monitor([&] { ++calls; }, std::move(source));
        monitor.start();
        for (bool u : c.updates) raw->update(u);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(NetworkMonitor, AReleasedMonitorIgnoresLaterUpdates) {
    int calls = 0;
    auto source = std::make_unique<ManualSource>();
    auto* raw = source.get();
    std::function<void(bool)> update;
    {
        NetworkMonitor monitor([&] { ++calls; }, std::move(source));
        monitor.start();
        update = raw->update;  // the handler outlives the monitor
        // Leaves the network down, so the true sent after the block would count as a return if the
        // monitor still listened.
        update(false);
    }
    update(true);
    EXPECT_EQ(calls, 0);
}

TEST(NetworkPath, ReadsDefaultRoutes) {
    testsupport::TempDir dir;
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // A destination and a mask of zero match every address, which makes this a default route. The
    // next table has a destination and a mask that are not zero, so it reaches only its own
    // network.
    auto v4 = dir.write("route", header + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    auto v4local = dir.write("route-local", header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
    auto v6none = dir.write("ipv6", "");
    // The IPv6 table has no header line. 32 zeros with prefix length 00 are its default route, and
    // one such route is enough even when the IPv4 table has none.
    auto v6default = dir.write("ipv6-default", std::string(32, '0') + " 00 " + std::string(32, '0') + " 00 " +
                                                   "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 wlan0\n");
    EXPECT_EQ(platform::NetworkPath::satisfied(v4, v6none), true);
    EXPECT_EQ(platform::NetworkPath::satisfied(v4local, v6none), false);
    EXPECT_EQ(platform::NetworkPath::satisfied(v4local, v6default), true);
    // With neither table readable the answer is empty, which is not the same as false.
    EXPECT_EQ(platform::NetworkPath::satisfied(dir / "missing", dir / "missing6"), std::nullopt);
}

TEST(NetworkMonitor, TheSystemWatcherReportsAFirstUpdateWithoutACall) {
    // Whatever the machine's network is, the first update only records it.
    std::promise<bool> first;
    auto source = NetworkMonitor::systemSource();
    // A promise takes one value and throws on a second, so done lets only the first update
    // through. The lambda is mutable because it changes its own copy of done.
    source->start([&, done = false](bool satisfied) mutable {
        if (!done) first.set_value(satisfied);
        done = true;
    });
    auto future = first.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    source->stop();
    int calls = 0;
    NetworkMonitor monitor([&] { ++calls; });
    monitor.start();
    EXPECT_EQ(calls, 0);
}

}  // namespace
