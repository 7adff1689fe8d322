// The key observer on a private X display.
#include "platform/input/KeyObserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input/SyntheticKeys.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>

using namespace std::chrono_literals;
using platform::KeyObserver;

namespace {
struct Seen {
    std::mutex mutex;
    std::vector<KeyObserver::Event> events;
    void add(const KeyObserver::Event& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// Waits for `done`, asking the display for a round trip meanwhile: an idle
// display holds what it records until it next sends anything to anyone (on
// a desktop something always does).
bool waitFor(const std::function<bool()>& done) {
    Display* poke = XOpenDisplay(nullptr);
    const bool met = testsupport::waitUntil(done, 10s, [poke] {
        if (poke) XSync(poke, False);
        std::this_thread::sleep_for(5ms);
    });
    if (poke) XCloseDisplay(poke);
    return met;
}
}  // namespace

TEST(KeyObserver, WatchesOnlyOnceTheDisplaySendsAndReportsAStartThatDidNotBegin) {
    if (!testsupport::XvfbServer::available()) GTEST_SKIP() << "no Xvfb";
    testsupport::XvfbServer display;

    // A display that has not begun sending within the limit (none at all
    // here) is a start that failed, and nothing is left watching. Tried a
    // few times: the display could, in principle, answer within no time.
    int notBegun = 0;
    for (int attempt = 0; attempt < 5 && notBegun == 0; ++attempt) {
        KeyObserver hasty("test-hasty", 0ms);
        Seen ignored;
        if (!hasty.start([&](const KeyObserver::Event& e) { ignored.add(e); })) {
            ++notBegun;
            EXPECT_FALSE(hasty.isWatching());
        }
    }
    EXPECT_EQ(notBegun, 1);

    // With time to begin it watches, and a key sent right after start is seen.
    KeyObserver observer("test-observer");
    Seen seen;
    ASSERT_TRUE(observer.start([&](const KeyObserver::Event& e) { seen.add(e); }));
    EXPECT_TRUE(observer.isWatching());
    ASSERT_TRUE(platform::SyntheticKeys::post("a"));
    ASSERT_TRUE(waitFor([&] { return seen.count() >= 2; })) << seen.count();
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_TRUE(seen.events[0].press);
        EXPECT_FALSE(seen.events[1].press);
        EXPECT_EQ(seen.events[0].keysym, 0x61u);  // XK_a
        EXPECT_TRUE(seen.events[0].synthetic);
    }
    observer.stop();
    EXPECT_FALSE(observer.isWatching());
    // It starts again after a stop.
    EXPECT_TRUE(observer.start([&](const KeyObserver::Event& e) { seen.add(e); }));
    observer.stop();
}
