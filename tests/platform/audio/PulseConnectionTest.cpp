#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "tests/support/PulseServer.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

class PulseConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new testsupport::PulseServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static testsupport::PulseServer* server;
};
testsupport::PulseServer* PulseConnectionTest::server = nullptr;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

}  // namespace

TEST_F(PulseConnectionTest, ListsDevicesAndDefaults) {
    auto connection = PulseConnection::connect("test");
    auto info = connection->serverInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->defaultSourceName, "mic");
    EXPECT_EQ(info->defaultSinkName, "speakers");

    auto sources = connection->sources();
    ASSERT_TRUE(sources);
    bool sawMic = false, sawMonitor = false;
    for (auto& s : *sources) {
        if (s.name == "mic") {
            sawMic = true;
            EXPECT_EQ(s.rate, 48000u);
            EXPECT_FALSE(s.monitorOfSink);
        }
        if (s.name == "speakers.monitor") {
            sawMonitor = true;
            EXPECT_TRUE(s.monitorOfSink);
        }
    }
    EXPECT_TRUE(sawMic);
    EXPECT_TRUE(sawMonitor);
    auto sinks = connection->sinks();
    ASSERT_TRUE(sinks);
    ASSERT_FALSE(sinks->empty());
    EXPECT_EQ(sinks->front().monitorSourceName, "speakers.monitor");
}

TEST_F(PulseConnectionTest, RecordsTheSineSourceAtTheRequestedRate) {
    auto connection = PulseConnection::connect("test");
    std::mutex mutex;
    std::vector<float> samples;
    PulseRecordStream::Options options;
    options.device = "mic";
    options.rate = 16000;
    options.fragmentFrames = 800;
    auto stream = PulseRecordStream::open(connection, options, [&](const float* data, size_t frames) {
        std::lock_guard lock(mutex);
        samples.insert(samples.end(), data, data + frames);
    });
    EXPECT_EQ(stream->deviceName(), "mic");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return samples.size() >= 8000;
    }));
    stream->close();
    std::lock_guard lock(mutex);
    // A 440 Hz tone: about 2 × 440 zero crossings a second.
    size_t crossings = 0;
    for (size_t i = 1; i < 8000; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    EXPECT_NEAR(static_cast<double>(crossings), 440.0, 20.0);
}

TEST_F(PulseConnectionTest, RecordingFromAMissingDeviceThrows) {
    auto connection = PulseConnection::connect("test");
    PulseRecordStream::Options options;
    options.device = "no-such-source";
    EXPECT_THROW(PulseRecordStream::open(connection, options, [](const float*, size_t) {}), PulseError);
}

TEST_F(PulseConnectionTest, SeesOtherClientsWithTheirApplicationProperties) {
    auto connection = PulseConnection::connect("test");
    std::atomic<int> serverEvents{0};
    int token = connection->subscribe([&](PulseConnection::Facility f, PulseConnection::Change, uint32_t) {
        if (f == PulseConnection::Facility::sourceOutput) ++serverEvents;
    });
    pid_t child = server->spawn({"parec", "--client-name=zoom", "--device=mic", "--raw"});
    bool seen = eventually([&] {
        auto outputs = connection->sourceOutputs();
        if (!outputs) return false;
        for (auto& o : *outputs)
            if (o.properties["application.name"] == "zoom") return o.properties["application.process.binary"] == "pacat" &&
                                                                   o.properties["application.process.id"] == std::to_string(child);
        return false;
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(eventually([&] { return serverEvents.load() > 0; }));
    connection->unsubscribe(token);
    testsupport::PulseServer::stopChild(child);
}

TEST_F(PulseConnectionTest, AStreamWhoseDeviceIsRemovedReportsFailure) {
    unsigned module = server->loadModule("module-sine-source", "source_name=doomed frequency=880");
    auto connection = PulseConnection::connect("test");
    std::atomic<bool> failed{false};
    PulseRecordStream::Options options;
    options.device = "doomed";
    auto stream = PulseRecordStream::open(connection, options, [](const float*, size_t) {}, [&](PulseRecordStream::Event e) {
        if (e == PulseRecordStream::Event::failed) failed = true;
    });
    server->pactl({"unload-module", std::to_string(module)});
    EXPECT_TRUE(eventually([&] { return failed.load(); }));
    EXPECT_FALSE(stream->isRunning());
}
