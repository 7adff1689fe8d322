#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulsePlayback.h"
#include "platform/audio/PulseRecordStream.h"
#include "platform/env/Environment.h"
#include "tests/support/PulseServer.h"
#include "tests/support/SpeakerRoom.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

using PulseConnectionTest = testsupport::PulseServerSuite;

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

// A reading of its own gives what the process-wide connection lists; no
// server, or one that never answers, gives nothing, the latter within the
// reading's limit.
TEST_F(PulseConnectionTest, ADeviceReadingOfItsOwnSeesWhatTheConnectionSees) {
    const auto devices = PulseDevices::readOnce();
    ASSERT_TRUE(devices && devices->server && devices->sources && devices->sinks);
    EXPECT_EQ(devices->server->defaultSourceName, "mic");
    EXPECT_EQ(devices->server->defaultSinkName, "speakers");
    auto connection = PulseConnection::connect("test");
    const auto names = [](const auto& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.name);
        return out;
    };
    EXPECT_EQ(names(*devices->sources), names(*connection->sources()));
    EXPECT_EQ(names(*devices->sinks), names(*connection->sinks()));
    ASSERT_FALSE(devices->sinks->empty());
    EXPECT_EQ(devices->sinks->front().monitorSourceName, "speakers.monitor");

    const std::string missing = "unix:" + server->address().substr(5) + ".missing";
    {
        platform::Environment::Scope none({{"PULSE_SERVER", missing}});
        EXPECT_FALSE(PulseDevices::readOnce());
    }
    // A socket that takes the connection and never says a word.
    const std::string mute = server->address().substr(5) + ".mute";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mute.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    {
        platform::Environment::Scope silent({{"PULSE_SERVER", "unix:" + mute}});
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(PulseDevices::readOnce(300ms));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    ::close(listener);
    ::unlink(mute.c_str());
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
    ASSERT_TRUE(testsupport::waitUntil([&] {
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

// An output's monitor comes in blocks of a few milliseconds (PulseAudio
// sends them so whatever the fragment asked for, PipeWire's service as the
// fragment asks). A stream told to gather hands them over in batches, the
// first block at once, and leaves nothing behind when it is closed or told to
// stop gathering.
TEST_F(PulseConnectionTest, AGatheringStreamHandsOverBatchesAndKeepsWhatItGathered) {
    testsupport::TempDir folder;
    testsupport::SpeakerRoom room(*server, testsupport::SpeakerRoom::Layout::plain, folder.path());
    // A connection for each stream: PipeWire's service (0.3.65) may leave
    // the third and fourth stream of one connection on the same monitor
    // without audio for seconds, whoever its client is.
    std::vector<std::shared_ptr<PulseConnection>> connections;
    struct Deliveries {
        std::mutex mutex;
        std::vector<size_t> sizes;
        std::vector<size_t> taken() {
            std::lock_guard lock(mutex);
            return sizes;
        }
        size_t frames() {
            std::lock_guard lock(mutex);
            size_t total = 0;
            for (size_t n : sizes) total += n;
            return total;
        }
    };
    constexpr uint32_t batch = 4800;
    constexpr uint32_t never = 48000 * 60;
    auto open = [&](Deliveries& into, uint32_t handOver) {
        PulseRecordStream::Options options;
        options.device = std::string(testsupport::SpeakerRoom::speakers) + ".monitor";
        options.rate = 48000;
        options.channels = 2;
        options.fragmentFrames = 480;
        options.handOverFrames = handOver;
        connections.push_back(PulseConnection::connect("test"));
        return PulseRecordStream::open(connections.back(), options, [&into](const float*, size_t frames) {
            std::lock_guard lock(into.mutex);
            into.sizes.push_back(frames);
        });
    };
    Deliveries asSent, batched, heldBack, released;
    auto sent = open(asSent, 0);
    auto batches = open(batched, batch);
    auto held = open(heldBack, never);
    auto freed = open(released, never);
    // A second from when the last of them was open.
    const size_t sentAtOpen = asSent.frames();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return asSent.frames() >= sentAtOpen + 48000 && batched.taken().size() >= 4 && !heldBack.taken().empty() &&
               !released.taken().empty();
    }, 10000ms));

    // The server sends blocks smaller than a batch; the batches are whole.
    auto blocks = asSent.taken();
    EXPECT_LT(*std::min_element(blocks.begin(), blocks.end()), batch);
    auto batchSizes = batched.taken();
    for (size_t i = 1; i < batchSizes.size(); ++i) EXPECT_GE(batchSizes[i], batch) << "delivery " << i;

    // Nothing but the first block while gathering; the rest at once when the
    // stream stops gathering, and when it is closed.
    EXPECT_EQ(released.taken().size(), 1u);
    freed->setHandOverFrames(0);
    auto afterRelease = released.taken();
    ASSERT_EQ(afterRelease.size(), 2u);
    EXPECT_GE(afterRelease[1], 24000u);
    EXPECT_EQ(heldBack.taken().size(), 1u);
    held->close();
    auto afterClose = heldBack.taken();
    ASSERT_EQ(afterClose.size(), 2u);
    EXPECT_GE(afterClose[1], 24000u);

    // Block by block again once it stopped gathering.
    ASSERT_TRUE(testsupport::waitUntil([&] { return released.taken().size() >= 6; }));
    auto later = released.taken();
    EXPECT_LT(*std::min_element(later.begin() + 2, later.end()), batch);
    for (auto* stream : {sent.get(), batches.get(), freed.get()}) stream->close();
}

// A loop that may gather takes a steady monitor's blocks in far fewer
// wake-ups than a loop that takes each as it comes, and loses none of them:
// both connections receive the same never-repeating sound, sample for
// sample, however late a starved machine lets the gathering loop take it.
// Questions and a stream's close still go through while it gathers.
TEST_F(PulseConnectionTest, ALoopThatGathersWakesLessAndLosesNoFrame) {
    testsupport::TempDir folder;
    testsupport::SpeakerRoom room(*server, testsupport::SpeakerRoom::Layout::plain, folder.path());
    auto plain = PulseConnection::connect("test");
    auto gathering = PulseConnection::connect("test", PulseLoop::Options{.gathering = 40ms, .settling = 300ms});
    struct Received {
        std::mutex mutex;
        std::vector<float> left;  // the first channel of every frame
        size_t frames() {
            std::lock_guard lock(mutex);
            return left.size();
        }
    };
    auto open = [](std::shared_ptr<PulseConnection> connection, Received& into) {
        PulseRecordStream::Options options;
        options.device = std::string(testsupport::SpeakerRoom::speakers) + ".monitor";
        options.rate = 48000;
        options.channels = 2;
        // Ten milliseconds: the speakers then play, and their monitor sends,
        // in blocks of a few milliseconds.
        options.fragmentFrames = 480;
        return PulseRecordStream::open(std::move(connection), options, [&into](const float* samples, size_t frames) {
            std::lock_guard lock(into.mutex);
            for (size_t i = 0; i < frames; ++i) into.left.push_back(samples[i * 2]);
        });
    };
    Received asSent, gathered;
    auto first = open(plain, asSent);
    auto second = open(gathering, gathered);
    // Past the settling time, and both well under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return asSent.frames() >= 48000 && gathered.frames() >= 48000; }, 10000ms));
    const uint64_t plainWakeUps = plain->mainloop()->wakeUps(), gatheringWakeUps = gathering->mainloop()->wakeUps();
    const size_t sentBefore = asSent.frames();
    for (int i = 0; i < 10; ++i) {
        auto info = gathering->serverInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->defaultSinkName, testsupport::SpeakerRoom::speakers);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return asSent.frames() >= sentBefore + 2 * 48000; }, 10000ms));
    const uint64_t plainTurns = plain->mainloop()->wakeUps() - plainWakeUps;
    const uint64_t gatheringTurns = gathering->mainloop()->wakeUps() - gatheringWakeUps;
    EXPECT_LT(gatheringTurns * 2, plainTurns) << "gathering " << gatheringTurns << ", as sent " << plainTurns;
    second->close();
    first->close();
    const size_t afterClose = gathered.frames();
    // Questions answered on both connections: audio the server had sent
    // before those answers has been taken, and none of it was handed over.
    ASSERT_TRUE(plain->sinks());
    ASSERT_TRUE(gathering->sinks());
    EXPECT_EQ(gathered.frames(), afterClose);

    // Nothing missing: from where the gathered sound begins in the other,
    // every frame both took is the same frame. A block lost by either
    // would set the rest apart.
    const auto lag = testsupport::soundLag(gathered.left, asSent.left, 24000);
    ASSERT_TRUE(lag);
    const long from = std::max(0L, -*lag);
    const long to = std::min(static_cast<long>(gathered.left.size()), static_cast<long>(asSent.left.size()) - *lag);
    ASSERT_GE(to - from, 2 * 48000);
    long differing = 0, firstDiffering = -1;
    for (long i = from; i < to; ++i)
        if (gathered.left[static_cast<size_t>(i)] != asSent.left[static_cast<size_t>(i + *lag)] && differing++ == 0) firstDiffering = i;
    EXPECT_EQ(differing, 0) << "from frame " << firstDiffering << " of " << to - from << " taken by both";
}

// Two streams of the same speakers' monitor, opened a moment apart and
// handed over differently: one in batches of a tenth of a second (its
// first block at once), as a recording takes the computer's sound, the
// other block by block as the server sends them. Their audio comes at
// different times, but each block comes with when its stream's first frame
// was captured (as the server tells, from the first block on, and counted
// from the frames before it), and the two streams' starts lie as far apart
// as the sound they share says.
TEST_F(PulseConnectionTest, ATimedStreamTellsWhenItsFirstFrameWasCapturedHoweverItsAudioComes) {
    testsupport::TempDir folder;
    testsupport::SpeakerRoom room(*server, testsupport::SpeakerRoom::Layout::plain, folder.path());
    auto connection = PulseConnection::connect("test");
    struct Heard {
        std::mutex mutex;
        std::vector<float> first;
        std::optional<PulseRecordStream::Timing::Clock::time_point> began;
        bool settled = false, untimed = false, counted = true;
        size_t frames() {
            std::lock_guard lock(mutex);
            return first.size();
        }
    };
    auto open = [&](Heard& into, uint32_t fragment, uint32_t handOver) {
        PulseRecordStream::Options options;
        options.device = std::string(testsupport::SpeakerRoom::speakers) + ".monitor";
        options.rate = 48000;
        options.channels = 2;
        options.fragmentFrames = fragment;
        options.handOverFrames = handOver;
        return PulseRecordStream::open(connection, options, [&into](const float* data, size_t frames, const PulseRecordStream::Timing& timing) {
            std::lock_guard lock(into.mutex);
            if (!timing.began) into.untimed = true;
            if (timing.position != into.first.size()) into.counted = false;
            into.began = timing.began;
            into.settled = timing.settled;
            for (size_t i = 0; i < frames; ++i) into.first.push_back(data[i * 2]);
        });
    };
    // PipeWire's service shortens its graph's cycle when a stream asking for
    // less latency joins (2048 frames to 256 here), and a start it tells
    // across that change can be a whole old cycle off, which no client can
    // see. A stream asking for little latency from before the first holds
    // the cycle short throughout, so what is checked is the program's own
    // reckoning.
    const bool pipewire = testsupport::PulseServer::kind() == testsupport::PulseServer::Kind::pipewire;
    Heard pace, batched, asSent;
    std::unique_ptr<PulseRecordStream> pacer;
    if (pipewire) {
        pacer = open(pace, 480, 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return pace.frames() > 0; }));
    }
    auto batches = open(batched, 4800, 4800);
    ASSERT_TRUE(testsupport::waitUntil([&] { return batched.frames() > 0; }));
    auto blocks = open(asSent, 480, 0);
    auto settled = [](Heard& heard) {
        std::lock_guard lock(heard.mutex);
        return heard.settled && heard.first.size() >= 72000;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(batched) && settled(asSent); }, 10000ms));
    batches->close();
    blocks->close();
    if (pacer) pacer->close();

    for (auto* heard : {&batched, &asSent}) {
        EXPECT_FALSE(heard->untimed);
        EXPECT_TRUE(heard->counted);
        ASSERT_TRUE(heard->began);
    }
    const auto lag = testsupport::soundLag(asSent.first, batched.first, 24000);
    ASSERT_TRUE(lag);
    EXPECT_GT(*lag, 0);  // opened later, it began later
    const double told = std::chrono::duration<double>(*asSent.began - *batched.began).count();
    // PipeWire's service tells where a stream stands as of its graph's
    // cycles (256 frames here): on a busy machine it may place one of the
    // two starts a cycle off, now and then, through all its first seconds.
    const double allowed = pipewire ? 0.006 : 0.002;
    EXPECT_NEAR(told, static_cast<double>(*lag) / 48000, allowed) << "the second stream's first frame is " << *lag << " frames into the first's";
}

// A combined sink tells too little latency, or none, through its first
// second of playing and then its true one: a stream of its monitor opened
// as it begins to play first places its start that much too early. Streams of the combined
// sink's monitor and of one of its devices' monitors, opened as the
// playing begins, hear the same samples; once settled, their starts lie as
// far apart as the sound they share says.
TEST_F(PulseConnectionTest, AStreamOfACombinedSinkThatBeginsToPlayTellsWhenItTrulyBegan) {
    testsupport::TempDir folder;
    testsupport::SpeakerRoom room(*server, testsupport::SpeakerRoom::Layout::combinedOutput, folder.path());
    auto connection = PulseConnection::connect("test");
    struct Heard {
        std::mutex mutex;
        std::vector<float> samples;
        std::optional<PulseRecordStream::Timing::Clock::time_point> began;
        bool settled = false;
    };
    auto open = [&](Heard& into, const std::string& device) {
        PulseRecordStream::Options options;
        options.device = device;
        options.rate = 48000;
        options.channels = 2;
        options.fragmentFrames = 4800;
        options.handOverFrames = 4800;
        return PulseRecordStream::open(connection, options, [&into](const float* data, size_t frames, const PulseRecordStream::Timing& timing) {
            std::lock_guard lock(into.mutex);
            into.began = timing.began;
            into.settled = timing.settled;
            for (size_t i = 0; i < frames; ++i) into.samples.push_back(data[i * 2]);
        });
    };
    Heard combined, device;
    auto both = open(combined, std::string(testsupport::SpeakerRoom::combinedSink) + ".monitor");
    auto one = open(device, std::string(testsupport::SpeakerRoom::speakers) + ".monitor");
    auto settled = [](Heard& heard) {
        std::lock_guard lock(heard.mutex);
        return heard.settled;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(combined) && settled(device); }, 20000ms));
    both->close();
    one->close();

    ASSERT_TRUE(combined.began && device.began);
    const auto lag = testsupport::soundLag(device.samples, combined.samples, 24000);
    ASSERT_TRUE(lag);
    const double told = std::chrono::duration<double>(*device.began - *combined.began).count();
    EXPECT_NEAR(told, static_cast<double>(*lag) / 48000, testsupport::twoServerBlocks)
        << "the device's first frame is " << *lag << " frames into the combined sink's";
}

// A microphone made of a sink's monitor by a remap is no monitor to the
// server, which tells the sink's latency for none of its streams. A stream
// of the remap, asking for fragments as long as the microphone's, and one
// of the monitor itself hear the same samples; once settled, their starts
// lie as far apart as the sound they share says: on a sink that plays
// ahead and never takes it back, as a device does, and on one that can
// take back what it played ahead (a null sink's usual way).
TEST_F(PulseConnectionTest, AStreamOfARemappedMonitorTellsWhenItsFirstFrameIsPlayed) {
    const bool pulseaudio = testsupport::PulseServer::kind() == testsupport::PulseServer::Kind::pulseaudio;
    testsupport::TempDir folder;
    const auto noise = folder / "noise.raw";
    testsupport::writeNoise(noise, 60);
    auto connection = PulseConnection::connect("test");
    struct Heard {
        std::mutex mutex;
        std::vector<float> samples;
        std::optional<PulseRecordStream::Timing::Clock::time_point> began;
        bool settled = false;
    };
    auto open = [&](Heard& into, const std::string& device, uint32_t fragment) {
        PulseRecordStream::Options options;
        options.device = device;
        options.rate = 48000;
        options.channels = 2;
        options.fragmentFrames = fragment;
        return PulseRecordStream::open(connection, options, [&into](const float* data, size_t frames, const PulseRecordStream::Timing& timing) {
            std::lock_guard lock(into.mutex);
            into.began = timing.began;
            into.settled = timing.settled;
            for (size_t i = 0; i < frames; ++i) into.samples.push_back(data[i * 2]);
        });
    };
    auto settled = [](Heard& heard) {
        std::lock_guard lock(heard.mutex);
        return heard.settled;
    };
    for (const bool rewinds : {false, true}) {
        if (!rewinds && !pulseaudio) continue;  // PipeWire's null sinks take no such choice
        SCOPED_TRACE(rewinds ? "a sink that takes back what it played ahead" : "a sink that never does");
        const unsigned sink = server->loadModule("module-null-sink", std::string("sink_name=ahead rate=48000") + (rewinds ? "" : " norewinds=1"));
        const unsigned remap = server->loadModule("module-remap-source", "master=ahead.monitor source_name=aheadheard");
        const pid_t player = server->spawn({"pacat", "--playback", "--device=ahead", "--raw", "--format=s16le", "--rate=48000", "--channels=1",
                                            noise.string()});
        Heard remapped, monitor;
        auto a = open(remapped, "aheadheard", 4096);
        auto b = open(monitor, "ahead.monitor", 4800);
        const bool both = testsupport::waitUntil([&] { return settled(remapped) && settled(monitor); }, 20000ms);
        a->close();
        b->close();
        testsupport::PulseServer::stopChild(player);
        server->pactl({"unload-module", std::to_string(remap)});
        server->pactl({"unload-module", std::to_string(sink)});
        ASSERT_TRUE(both);
        ASSERT_TRUE(remapped.began && monitor.began);
        const auto lag = testsupport::soundLag(remapped.samples, monitor.samples, 24000);
        ASSERT_TRUE(lag) << "the two streams share no sound";
        const double told = std::chrono::duration<double>(*remapped.began - *monitor.began).count();
        EXPECT_NEAR(told, static_cast<double>(*lag) / 48000, testsupport::oneServerBlock)
            << "the remap's first frame is " << *lag << " frames into the monitor's";
    }
}

TEST_F(PulseConnectionTest, ASoundPlayedOnTheDefaultOutputReachesItsMonitor) {
    auto connection = PulseConnection::connect("test");
    std::mutex mutex;
    float loudest = 0;
    PulseRecordStream::Options options;
    options.device = "speakers.monitor";
    auto stream = PulseRecordStream::open(connection, options, [&](const float* data, size_t frames) {
        std::lock_guard lock(mutex);
        for (size_t i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(data[i]));
    });
    std::vector<float> sound(2 * 24000, 0.5f);  // half a second of two channels
    ASSERT_TRUE(playOnDefaultOutput(*connection, sound, 48000, 2, "test", "played"));
    EXPECT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return loudest > 0.4f;
    }));
    stream->close();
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
    bool seen = testsupport::waitUntil([&] {
        auto outputs = connection->sourceOutputs();
        if (!outputs) return false;
        for (auto& o : *outputs)
            if (o.properties["application.name"] == "zoom") return o.properties["application.process.binary"] == "pacat" &&
                                                                   o.properties["application.process.id"] == std::to_string(child);
        return false;
    });
    EXPECT_TRUE(seen);
    EXPECT_TRUE(testsupport::waitUntil([&] { return serverEvents.load() > 0; }));
    connection->unsubscribe(token);
    testsupport::PulseServer::stopChild(child);
}

// A device's listing may not name the module that made it; the module list
// does, by the argument it was loaded with.
TEST_F(PulseConnectionTest, ListsLoadedModulesWithTheirArguments) {
    auto connection = PulseConnection::connect("test");
    auto made = connection->loadModule("module-null-sink", "sink_name=listed rate=48000");
    ASSERT_TRUE(made);
    auto modules = connection->modules();
    ASSERT_TRUE(modules);
    auto found = std::find_if(modules->begin(), modules->end(), [&](const PulseModule& m) { return m.index == *made; });
    ASSERT_NE(found, modules->end());
    EXPECT_EQ(found->name, "module-null-sink");
    EXPECT_NE(found->argument.find("sink_name=listed"), std::string::npos) << found->argument;
    EXPECT_TRUE(connection->unloadModule(*made));
    modules = connection->modules();
    ASSERT_TRUE(modules);
    EXPECT_TRUE(std::none_of(modules->begin(), modules->end(), [&](const PulseModule& m) { return m.index == *made; }));
}

TEST_F(PulseConnectionTest, AStreamWhoseDeviceIsRemovedReportsFailure) {
    unsigned tone = server->addTone("doomed", 880);
    auto connection = PulseConnection::connect("test");
    std::atomic<bool> failed{false};
    PulseRecordStream::Options options;
    options.device = "doomed";
    auto stream = PulseRecordStream::open(connection, options, [](const float*, size_t) {}, [&](PulseRecordStream::Event e) {
        if (e == PulseRecordStream::Event::failed) failed = true;
    });
    server->removeTone(tone);
    EXPECT_TRUE(testsupport::waitUntil([&] { return failed.load(); }));
    EXPECT_FALSE(stream->isRunning());
}

// A connection outlives the recorders that subscribe to it, so a handler must
// be finished and never called again once unsubscribe returns, even while a
// notice is being delivered to it.
TEST_F(PulseConnectionTest, UnsubscribeWaitsForANoticeInProgressAndEndsTheHandler) {
    auto connection = PulseConnection::connect("test");
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false}, finished{false};
    int token = connection->subscribe([&](PulseConnection::Facility, PulseConnection::Change, uint32_t) {
        if (calls++ > 0) return;
        inside = true;
        // Long enough that an unsubscribe which doesn't wait returns first.
        std::this_thread::sleep_for(300ms);
        finished = true;
    });
    unsigned module = server->loadModule("module-null-sink", "sink_name=briefly");
    ASSERT_TRUE(testsupport::waitUntil([&] { return inside.load(); }));
    connection->unsubscribe(token);
    EXPECT_TRUE(finished.load());
    const int seen = calls.load();
    server->pactl({"unload-module", std::to_string(module)});
    // A query answered after the unload means its notices were delivered.
    ASSERT_TRUE(connection->sinks());
    EXPECT_EQ(calls.load(), seen);
}

// A connection closed while a stream records on it and another thread asks
// it a question: the stream's handler is told it failed before the close
// returns, the question answers nothing, and nothing more is asked of it.
TEST_F(PulseConnectionTest, AClosedConnectionEndsItsStreamsAndLetsItsWaitersGo) {
    auto connection = PulseConnection::connect("test");
    std::atomic<bool> failed{false};
    PulseRecordStream::Options options;
    options.device = "mic";
    auto stream = PulseRecordStream::open(connection, options, [](const float*, size_t) {}, [&](PulseRecordStream::Event e) {
        if (e == PulseRecordStream::Event::failed) failed = true;
    });
    std::atomic<int> asked{0};
    std::thread asking([&] {
        while (connection->sinks()) ++asked;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked.load() > 0; }));
    connection->close();
    EXPECT_TRUE(failed.load());
    asking.join();
    EXPECT_FALSE(stream->isRunning());
    EXPECT_FALSE(connection->isReady());
    EXPECT_FALSE(connection->sinks().has_value());
    EXPECT_THROW(PulseRecordStream::open(connection, options, [](const float*, size_t) {}), PulseError);
    stream.reset();
    connection->close();
}

TEST_F(PulseConnectionTest, TheProcessWideConnectionIsKeptAndRemadeForANewServer) {
    auto first = PulseConnection::sharedOrThrow();
    EXPECT_EQ(PulseConnection::shared(), first);
    EXPECT_EQ(first->serverAddress(), server->address());
    {
        testsupport::PulseServer other;
        auto second = PulseConnection::sharedOrThrow();
        EXPECT_NE(second, first);
        EXPECT_EQ(second->serverAddress(), other.address());
    }
    // Back on the first server (the other one is gone): a fresh connection to it.
    auto again = PulseConnection::sharedOrThrow();
    EXPECT_EQ(again->serverAddress(), server->address());
    EXPECT_TRUE(again->isReady());
    {
        // No server: the error reaches the caller that asks for it.
        platform::Environment::Scope none({{"PULSE_SERVER", "unix:" + server->address().substr(5) + ".missing"}});
        EXPECT_THROW(PulseConnection::sharedOrThrow(), PulseError);
        EXPECT_EQ(PulseConnection::shared(), nullptr);
    }
}

