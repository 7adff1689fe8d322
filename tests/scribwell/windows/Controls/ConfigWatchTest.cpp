#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "PrivateBus.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Config/NotificationCenter.h"
#include "scribwell/core/ConfigWatch/ConfigWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempHome.h"

using namespace scribwell;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
// Counts the change notices the default centre delivers.
struct Notices {
    int count = 0;
    ObserverToken token;
    Notices() {
        auto& center = NotificationCenter::defaultCenter();
        token = ObserverToken(center, center.addObserver(Config::didChange, [this] { ++count; }));
    }
};

// Turns the event loop until a timer set now for `span` has fired: by then
// what was queued on this thread before it, and every poll of a watch due
// before it (the watches' timers run on this thread too), has run.
void turn(std::chrono::milliseconds span) {
    bool fired = false;
    QTimer::singleShot(span, [&] { fired = true; });
    ASSERT_TRUE(testbus::waitUntil([&] { return fired; }, span + std::chrono::seconds(30)));
}

}  // namespace

TEST(ConfigWatch, FingerprintIsTimeSizeAndFileNumber) {
    testsupport::TempDir dir;
    EXPECT_EQ(ConfigWatch::DiskWatch::fingerprint(dir / "none.json"), std::nullopt);
    auto file = dir.write("config.json", "{}");
    auto print = ConfigWatch::DiskWatch::fingerprint(file);
    ASSERT_TRUE(print);
    EXPECT_TRUE(std::regex_match(*print, std::regex(R"(\d+\.\d+/2/\d+)"))) << *print;
}

TEST(ConfigWatch, PostsOnceForEachOutsideChange) {
    testsupport::TempDir dir;
    auto file = dir.write("config.json", "{}");
    Notices notices;
    ConfigWatch::DiskWatch watch(file, 40ms, NotificationCenter::defaultCenter());
    turn(150ms);
    EXPECT_EQ(notices.count, 0);

    dir.write("config.json", "{\"a\": 1}");  // new contents from an editor
    EXPECT_TRUE(testbus::waitUntil([&] { return notices.count == 1; }));
    turn(150ms);
    EXPECT_EQ(notices.count, 1);

    fs::last_write_time(file, fs::last_write_time(file) + 5s);  // touched, same contents
    EXPECT_TRUE(testbus::waitUntil([&] { return notices.count == 2; }));

    // Replaced by another file of the same size and time: only the number differs.
    auto time = fs::last_write_time(file);
    auto other = dir.write("other.json", "{\"a\": 2}");
    fs::last_write_time(other, time);
    fs::rename(other, file);
    EXPECT_TRUE(testbus::waitUntil([&] { return notices.count == 3; }));

    fs::remove(file);  // gone: one notice, then silence until it is back
    EXPECT_TRUE(testbus::waitUntil([&] { return notices.count == 4; }));
    turn(150ms);
    EXPECT_EQ(notices.count, 4);
    dir.write("config.json", "{}");
    EXPECT_TRUE(testbus::waitUntil([&] { return notices.count == 5; }));
    turn(150ms);
    EXPECT_EQ(notices.count, 5);
}

TEST(ConfigWatch, TheProgramsOwnWriteIsAnnouncedOnlyOnce) {
    testsupport::TempHome dir;
    dir.write(".config/vesk-scribwell/config.json", "{}");
    Notices notices;
    ConfigWatch::DiskWatch watch(Config::path(), 40ms, NotificationCenter::defaultCenter());
    ASSERT_TRUE(Config::update({"appearance"}, Config::Json("dark")));
    EXPECT_EQ(notices.count, 1);
    turn(200ms);
    EXPECT_EQ(notices.count, 1);
}

TEST(ConfigWatch, HandlersRunOnTheMainThreadUntilTheirTokenGoes) {
    int calls = 0;
    bool onMain = false;
    auto token = std::make_unique<ConfigWatch::Token>(ConfigWatch::observe([&] {
        ++calls;
        onMain = QThread::currentThread() == QApplication::instance()->thread();
    }));
    NotificationCenter::defaultCenter().post(Config::didChange);
    EXPECT_EQ(calls, 1);  // posted on the main thread: ran before the post returned

    std::thread([] { NotificationCenter::defaultCenter().post(Config::didChange); }).join();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(testbus::waitUntil([&] { return calls == 2; }));
    EXPECT_TRUE(onMain);

    std::thread([] { NotificationCenter::defaultCenter().post(Config::didChange); }).join();
    token.reset();  // released while a call was queued: it never runs
    turn(0ms);
    NotificationCenter::defaultCenter().post(Config::didChange);
    EXPECT_EQ(calls, 2);
}
