// The player bar plays a generated track through a private PulseAudio server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <fstream>

#include "Fixtures.h"
#include "Screenshots.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulseRecordStream.h"
#include "PrivateBus.h"
#include "scribwell/windows/Controls/VeskButton.h"
#include "scribwell/windows/RecordingsWindow/RecordingPlayerBar.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using testbus::waitUntil;
using namespace std::chrono_literals;

namespace {
// How many streams of this process the sound server plays.
int streamsPlayed() {
    auto connection = platform::PulseConnection::shared();
    auto streams = connection ? connection->sinkInputs() : std::nullopt;
    if (!streams) return -1;
    const std::string pid = std::to_string(::getpid());
    return static_cast<int>(std::count_if(streams->begin(), streams->end(), [&](const platform::PulseClientStream& s) {
        auto found = s.properties.find("application.process.id");
        return found != s.properties.end() && found->second == pid;
    }));
}

// The bar opens what it is given off the window thread: waits for its answer.
bool settled(const RecordingPlayerBar& bar) {
    return waitUntil([&] { return !bar.isLoading(); }, 15s);
}

struct Track {
    testsupport::TempDir dir;
    std::filesystem::path file = dir.path() / "audio.m4a";
    explicit Track(double seconds = 8) { fixtures::tone(file, seconds); }
};

// The tests' own sound server, for a test that takes it away, and a bar
// given a track of 20 seconds to play on it.
struct BarOnOwnServer {
    testsupport::PulseServer& own = fixtures::theSoundServer();
    Track track{20};
    RecordingPlayerBar bar;
    BarOnOwnServer() { bar.load(track.file); }
};
}  // namespace

TEST(PlayerBar, PlaysSeeksAndStopsWhereItIs) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track track;
    RecordingPlayerBar bar;
    bar.load(track.file);
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    EXPECT_TRUE(waitUntil([&] { return bar.totalLabel()->text() == "00:08"; }, 10s)) << bar.totalLabel()->text().toStdString();
    EXPECT_TRUE(bar.playButton()->isEnabled());
    EXPECT_FALSE(bar.timerRunning());

    bar.playClicked();
    EXPECT_TRUE(bar.timerRunning());
    ASSERT_TRUE(waitUntil([&] { return bar.isPlaying() && bar.currentTime() > 0.3; }, 15s)) << bar.currentTime();
    EXPECT_EQ(bar.playButton()->accessibleName(), "Pause");

    // A link in the transcript moves the player and plays from there.
    bar.seek(5000);
    ASSERT_TRUE(waitUntil([&] { return bar.currentTime() >= 5.0 && bar.currentTime() < 7.5; }, 10s)) << bar.currentTime();
    EXPECT_TRUE(bar.isPlaying());
    // Loading the file already loaded changes nothing.
    double before = bar.currentTime();
    bar.load(track.file);
    ASSERT_TRUE(settled(bar));
    EXPECT_TRUE(bar.isPlaying());
    EXPECT_GE(bar.currentTime(), before);

    // Stopping keeps the position.
    bar.stop();
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_FALSE(bar.timerRunning());
    double kept = bar.currentTime();
    EXPECT_GE(kept, 5.0);
    EXPECT_EQ(bar.playButton()->accessibleName(), "Play");

    // Back 15 seconds stops at the start; forward 15 at the end.
    bar.backClicked();
    EXPECT_TRUE(waitUntil([&] { return bar.currentTime() < 0.5; }, 5s)) << bar.currentTime();
    bar.forwardClicked();
    EXPECT_TRUE(waitUntil([&] { return bar.currentTime() > 7.5; }, 5s)) << bar.currentTime();
    EXPECT_LE(bar.currentTime(), bar.duration());
}

namespace {
// What the program sends to the sound server's output, as its monitor hears it.
struct Output {
    std::shared_ptr<platform::PulseConnection> connection = platform::PulseConnection::shared();
    std::mutex lock;
    std::vector<float> heard;
    std::unique_ptr<platform::PulseRecordStream> monitor;
    static constexpr size_t rate = 48000, block = 480;

    Output() {
        const auto server = connection ? connection->serverInfo() : std::nullopt;
        if (!server) return;
        platform::PulseRecordStream::Options options;
        options.device = server->defaultSinkName + ".monitor";
        monitor = platform::PulseRecordStream::open(connection, options, [this](const float* samples, size_t frames) {
            std::lock_guard guard(lock);
            heard.insert(heard.end(), samples, samples + frames);
        });
    }
    ~Output() {
        if (monitor) monitor->close();
    }
    static bool loud(const float* samples, size_t count) {
        double energy = 0;
        for (size_t i = 0; i < count; ++i) energy += samples[i] * samples[i];
        return std::sqrt(energy / static_cast<double>(count)) >= 0.1;
    }
    // The pitch of the last tenth of a second heard, once it is loud: from
    // its zero crossings; 0 while it is quiet.
    double pitch() {
        std::lock_guard guard(lock);
        const size_t window = rate / 10;
        if (heard.size() < window) return 0.0;
        const float* last = heard.data() + heard.size() - window;
        if (!loud(last, window)) return 0.0;
        int crossings = 0;
        for (size_t i = 1; i < window; ++i)
            if ((last[i - 1] < 0) != (last[i] < 0)) ++crossings;
        return crossings / 2.0 * static_cast<double>(rate) / static_cast<double>(window);
    }
    // How long the output has sounded so far, in seconds, and whether it is
    // quiet again for the last half second.
    double soundedFor() {
        std::lock_guard guard(lock);
        size_t blocks = 0;
        for (size_t at = 0; at + block <= heard.size(); at += block) blocks += loud(heard.data() + at, block);
        return static_cast<double>(blocks * block) / rate;
    }
    bool quietFor(double seconds) {
        std::lock_guard guard(lock);
        const auto span = static_cast<size_t>(seconds * rate);
        return heard.size() >= span && !loud(heard.data() + heard.size() - span, span);
    }
};
}  // namespace

// What the bar plays reaches the computer's output, at the chosen speed and
// at its own pitch: a 440 Hz tone sounds at 440 Hz at every speed, and at
// twice the speed for half as long.
TEST(PlayerBar, TheMeetingSoundsOnTheOutputAtTheChosenSpeed) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    testsupport::TempDir dir;
    fixtures::track(dir.path() / "mic.caf", 20, 440);
    fixtures::track(dir.path() / "short.caf", 6, 440);
    Output output;
    ASSERT_TRUE(output.monitor);
    auto sounds = [&](double hertz) { return std::abs(output.pitch() - hertz) < hertz * 0.05; };

    RecordingPlayerBar bar;
    bar.load(dir.path() / "mic.caf");
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    bar.playClicked();
    EXPECT_TRUE(waitUntil([&] { return sounds(440); }, 15s)) << output.pitch();
    // Every speed while it plays: the pitch stays.
    for (const char* title : {"1.25×", "1.5×", "2×"}) {
        bar.speedClicked();
        EXPECT_EQ(bar.speedButton()->title(), title);
        const double from = bar.currentTime();
        // Once the file has moved on a second at the new speed, it is still 440 Hz.
        EXPECT_TRUE(waitUntil([&] { return bar.currentTime() > from + 1; }, 15s)) << bar.currentTime();
        EXPECT_TRUE(waitUntil([&] { return sounds(440); }, 15s)) << title << " " << output.pitch();
    }
    bar.stop();
    EXPECT_TRUE(waitUntil([&] { return output.quietFor(0.5); }, 15s));

    // Six seconds at twice the speed sound for three.
    const double before = output.soundedFor();
    bar.load(dir.path() / "short.caf");
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    bar.playClicked();
    ASSERT_TRUE(waitUntil([&] { return !bar.timerRunning(); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return output.quietFor(0.5); }, 15s));
    EXPECT_NEAR(output.soundedFor() - before, 3.0, 0.2);
}

// The position shown is what has been heard: a pause and a play go on from
// there, so a meeting paused again and again still sounds whole, nothing of
// it skipped or said twice.
TEST(PlayerBar, PausingSkipsNothing) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    testsupport::TempDir dir;
    fixtures::track(dir.path() / "mic.caf", 4, 440);
    Output output;
    ASSERT_TRUE(output.monitor);
    RecordingPlayerBar bar;
    bar.load(dir.path() / "mic.caf");
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    for (double at : {0.5, 1.2, 2.0, 2.7}) {
        bar.playClicked();
        ASSERT_TRUE(waitUntil([&] { return bar.currentTime() >= at; }, 15s)) << bar.currentTime();
        bar.stop();
        // The pause silences the output, and the bar stays where it was.
        const double shown = bar.currentTime();
        ASSERT_TRUE(waitUntil([&] { return output.quietFor(0.3); }, 15s));
        EXPECT_DOUBLE_EQ(bar.currentTime(), shown);
    }
    bar.playClicked();
    ASSERT_TRUE(waitUntil([&] { return !bar.timerRunning(); }, 15s));
    EXPECT_TRUE(waitUntil([&] { return output.quietFor(0.5); }, 15s));
    // Whole: a clock that ran ahead of the output lost a fifth of a second
    // or more at each of the four pauses.
    EXPECT_NEAR(output.soundedFor(), 4.0, 0.3);
}

// The bar takes a file once the thread that opens it answers: a later load
// wins over one still under way, and a moment followed meanwhile (a link in
// the transcript) plays once the file is open.
TEST(PlayerBar, TakesTheLastLoadAndPlaysAMomentFollowedMeanwhile) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track first(4), second(8);
    RecordingPlayerBar bar;
    int answers = 0;
    bar.onLoaded = [&] { ++answers; };
    bar.load(first.file);
    bar.load(second.file);
    EXPECT_TRUE(bar.isLoading());
    EXPECT_FALSE(bar.hasPlayer());
    bar.seek(5000);
    ASSERT_TRUE(settled(bar));
    EXPECT_EQ(bar.loaded(), second.file);
    EXPECT_TRUE(bar.isPlaying());
    EXPECT_GE(bar.currentTime(), 5.0);
    EXPECT_EQ(bar.totalLabel()->text(), "00:08");
    // The first file's answer, whenever it comes, is not taken.
    bar.stop();
    const double kept = bar.currentTime();
    bar.load(std::nullopt);
    bar.load(second.file);
    ASSERT_TRUE(settled(bar));
    EXPECT_EQ(bar.loaded(), second.file);
    EXPECT_EQ(answers, 3);
    EXPECT_LT(bar.currentTime(), kept);
}

TEST(PlayerBar, TheEndOfTheFileStopsTheTimer) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track track(2);
    RecordingPlayerBar bar;
    bar.load(track.file);
    ASSERT_TRUE(settled(bar));
    bar.playClicked();
    ASSERT_TRUE(waitUntil([&] { return !bar.timerRunning(); }, 20s));
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_EQ(bar.playButton()->accessibleName(), "Play");
}

// A player's sound is a stream of the program's own connection: it ends as
// soon as the bar lets the player go, for another file or with the bar.
TEST(PlayerBar, APlayersSoundEndsWhenItIsLetGoOf) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track first(4), second(4);
    auto bar = std::make_unique<RecordingPlayerBar>();
    bar->load(first.file);
    ASSERT_TRUE(settled(*bar));
    bar->playClicked();
    ASSERT_TRUE(waitUntil([&] { return bar->isPlaying() && streamsPlayed() == 1; }, 15s)) << streamsPlayed();
    // Another file while the first plays: the first's stream goes (ended
    // off the window thread, which waits for nothing).
    bar->load(second.file);
    ASSERT_TRUE(settled(*bar));
    EXPECT_TRUE(waitUntil([&] { return streamsPlayed() == 0; }, 15s)) << streamsPlayed();
    // Dropped while playing, in the middle of a sound: its stream goes with it.
    bar->playClicked();
    ASSERT_TRUE(waitUntil([&] { return bar->isPlaying() && streamsPlayed() == 1; }, 15s)) << streamsPlayed();
    bar.reset();
    EXPECT_TRUE(waitUntil([&] { return streamsPlayed() == 0; }, 15s)) << streamsPlayed();
}

// The sound server goes away while a meeting plays (the desktop's sound
// service restarting): the bar stops, and plays again once it is back.
TEST(PlayerBar, PlaysAgainOnceTheSoundServerIsBack) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    BarOnOwnServer loaded;
    auto& [own, track, bar] = loaded;
    ASSERT_TRUE(settled(bar));
    bar.playClicked();
    ASSERT_TRUE(waitUntil([&] { return bar.isPlaying() && streamsPlayed() == 1; }, 15s)) << streamsPlayed();
    own.kill();
    EXPECT_TRUE(waitUntil([&] { return !bar.isPlaying(); }, 15s));
    own.restart();
    bar.playClicked();
    EXPECT_TRUE(waitUntil([&] { return bar.isPlaying() && streamsPlayed() == 1; }, 15s)) << streamsPlayed();
    bar.stop();
}

// Play pressed while no sound server runs: nothing pretends to play (no
// pause icon, no running clock), the bar says why, and the next press once
// the server is back plays.
TEST(PlayerBar, SaysWhyItCannotPlayAndPlaysAtTheNextPressOnceTheServerIsBack) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    BarOnOwnServer loaded;
    auto& [own, track, bar] = loaded;
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    own.kill();
    // The server comes back for the tests after this one, whatever happens here.
    struct Revive {
        testsupport::PulseServer& server;
        bool done = false;
        ~Revive() {
            if (!done) server.restart();
        }
    } revive{own};
    ASSERT_TRUE(waitUntil([] { return platform::PulseConnection::shared() == nullptr; }, 15s));
    for (int press = 0; press < 2; ++press) {
        bar.playClicked();
        EXPECT_FALSE(bar.isPlaying());
        EXPECT_FALSE(bar.timerRunning());
        EXPECT_EQ(bar.playButton()->accessibleName(), "Play");
        EXPECT_DOUBLE_EQ(bar.currentTime(), 0.0);
        EXPECT_TRUE(bar.problem().startsWith("Can't play: the sound server isn't answering")) << bar.problem().toStdString();
        EXPECT_TRUE(bar.problemLabel()->isVisibleTo(&bar));
    }
    // A link in the transcript moves the position, and says the same.
    bar.seek(3000);
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_NEAR(bar.currentTime(), 3.0, 0.01);
    EXPECT_FALSE(bar.problem().isEmpty());

    own.restart();
    revive.done = true;
    bar.playClicked();
    EXPECT_TRUE(bar.isPlaying());
    EXPECT_TRUE(bar.problem().isEmpty());
    EXPECT_FALSE(bar.problemLabel()->isVisibleTo(&bar));
    EXPECT_TRUE(waitUntil([&] { return streamsPlayed() == 1 && bar.currentTime() > 3.3; }, 15s)) << streamsPlayed();
    bar.stop();
}

// A track the program did not make declares a rate or a channel count no
// recording has: it is refused with the reason and its name (nothing is
// sized from its header, and the program stays up whatever is pressed),
// while the meeting's other track still plays.
TEST(PlayerBar, RefusesTracksDeclaringWhatNoRecordingHasAndSaysWhich) {
    const bool sound = fixtures::soundServer();
    struct Case {
        uint32_t rate;
        uint16_t channels;
        const char* says;
    };
    for (const Case& c : {Case{1, 1, "a rate of 1 Hz"}, Case{64, 1, "a rate of 64 Hz"},
                          Case{1000000000, 1, "a rate of 1000000000 Hz"}, Case{48000, 64, "64 channels"}}) {
        SCOPED_TRACE(c.says);
        testsupport::TempDir dir;
        std::ofstream(dir.path() / "meta.json")
            << R"({"files":{"mic":"mic.caf","system":"system.wav"},"start_offset_ms":{"mic":0,"system":0}})";
        fixtures::track(dir.path() / "mic.caf", 2, 440);
        fixtures::declaredWav(dir.path() / "system.wav", c.rate, c.channels);
        RecordingPlayerBar bar;
        bar.loadSession(dir.path());
        ASSERT_TRUE(settled(bar));
        EXPECT_EQ(bar.streamCount(), 1);
        EXPECT_TRUE(bar.problem().startsWith("Can't play “system.wav”")) << bar.problem().toStdString();
        EXPECT_TRUE(bar.problem().contains(c.says)) << bar.problem().toStdString();

        // The file alone: nothing to play, and still the reason.
        bar.load(dir.path() / "system.wav");
        ASSERT_TRUE(settled(bar));
        EXPECT_FALSE(bar.hasPlayer());
        EXPECT_FALSE(bar.playButton()->isEnabled());
        EXPECT_TRUE(bar.problem().contains(c.says)) << bar.problem().toStdString();
        if (!sound) continue;
        // Every speed and a press: nothing plays, nothing ends the program.
        for (int i = 0; i < 4; ++i) {
            bar.speedClicked();
            bar.playClicked();
            EXPECT_FALSE(bar.isPlaying());
        }
        if (c.rate == 1) {
            bar.loadSession(dir.path());
            ASSERT_TRUE(settled(bar));
            screenshots::checkBothLooks(&bar, "player-refused-track", [&] { bar.resize(560, bar.sizeHint().height()); });
        }
    }
}

namespace {
// An Ogg page holding `packet` whole: the stream's first when `first`.
std::string oggPage(const std::string& packet, uint32_t sequence, bool first) {
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(first ? 2 : 0);
    page.append(8, '\0');  // granule position
    const uint32_t serial = 0x5ca1ab1e;
    page.append(reinterpret_cast<const char*>(&serial), 4);
    page.append(reinterpret_cast<const char*>(&sequence), 4);
    page.append(4, '\0');  // checksum, filled in below
    std::string lacing;
    size_t left = packet.size();
    while (left >= 255) {
        lacing += static_cast<char>(255);
        left -= 255;
    }
    lacing += static_cast<char>(left);
    page += static_cast<char>(lacing.size());
    page += lacing + packet;
    uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    std::memcpy(page.data() + 22, &crc, 4);
    return page;
}

// An Ogg Opus file whose head declares `channels` (mapping family 255 for
// more than two), with its tags and no audio.
void opusDeclaring(const std::filesystem::path& file, uint8_t channels) {
    std::string head = "OpusHead";
    head += '\1';
    head += static_cast<char>(channels);
    head.append("\x38\x01", 2);          // pre-skip 312
    head.append("\x80\xbb\0\0", 4);      // 48000 Hz
    head.append(2, '\0');                // gain
    head += static_cast<char>(channels > 2 ? 255 : 0);
    if (channels > 2) {
        head += static_cast<char>(channels);  // streams
        head += '\0';                         // coupled
        for (int c = 0; c < channels; ++c) head += static_cast<char>(c);
    }
    std::string tags = "OpusTags";
    tags.append("\4\0\0\0test", 8);
    tags.append(4, '\0');
    std::ofstream(file, std::ios::binary) << oggPage(head, 0, true) << oggPage(tags, 1, false);
}

// The bytes of a file with `count` bytes at `at` overwritten.
void damage(const std::filesystem::path& file, size_t at, size_t count) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    io << std::string(count, '\xa5');
}

void cutTo(const std::filesystem::path& file, uintmax_t bytes) { std::filesystem::resize_file(file, bytes); }

void putBigEndian(const std::filesystem::path& file, size_t at, uint64_t value, int bytes) {
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    for (int i = bytes - 1; i >= 0; --i) io.put(static_cast<char>((value >> (8 * i)) & 0xff));
}
}  // namespace

// Whatever a meeting's file is, one that does not play is named with why,
// and the bar stays to say so: absurd headers, files cut short or damaged
// at their start, Opus of impossible channel counts, a pipe, a link to a
// device.
TEST(PlayerBar, NamesEveryFileItCannotPlayAndWhy) {
    const bool sound = fixtures::soundServer();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* says;  // part of the reason, when it is known
    };
    const char* damaged = "it is damaged, cut short or not a sound file (";
    const std::vector<Case> cases{
        {"rate-0.wav", [](const auto& f) { fixtures::declaredWav(f, 0, 1); }, damaged},
        {"rate-2e31.wav", [](const auto& f) { fixtures::declaredWav(f, 2147483648u, 1); }, damaged},
        {"channels-0.wav", [](const auto& f) { fixtures::declaredWav(f, 48000, 0); }, damaged},
        {"channels-1025.wav", [](const auto& f) { fixtures::declaredWav(f, 48000, 1025); }, damaged},
        {"channels-65535.wav", [](const auto& f) { fixtures::declaredWav(f, 48000, 65535); }, damaged},
        {"rate-0.caf",
         [](const auto& f) {
             fixtures::track(f, 1, 440);
             putBigEndian(f, 20, 0, 8);  // the description's rate, a double
         },
         damaged},
        {"channels-65535.caf",
         [](const auto& f) {
             fixtures::track(f, 1, 440);
             putBigEndian(f, 44, 65535, 4);  // the description's channels per frame
         },
         damaged},
        {"cut-header.caf",
         [](const auto& f) {
             fixtures::track(f, 1, 440);
             cutTo(f, 30);
         },
         damaged},
        {"cut-half.m4a",
         [](const auto& f) {
             fixtures::tone(f, 4);
             cutTo(f, std::filesystem::file_size(f) / 2);
         },
         damaged},
        {"empty.m4a", [](const auto& f) { std::ofstream(f).close(); }, damaged},
        {"opus-0.opus", [](const auto& f) { opusDeclaring(f, 0); }, damaged},
        {"opus-33.opus", [](const auto& f) { opusDeclaring(f, 33); }, damaged},
        {"opus-255.opus", [](const auto& f) { opusDeclaring(f, 255); }, damaged},
        {"damaged-start.m4a",
         [](const auto& f) {
             fixtures::tone(f, 4);
             damage(f, 0, 64);
         },
         damaged},
        {"damaged-start.caf",
         [](const auto& f) {
             fixtures::track(f, 4, 440);
             damage(f, 0, 64);
         },
         damaged},
        {"pipe.m4a", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "it is a named pipe"},
        {"zero.m4a", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); }, "it leads out of its folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::ofstream(dir.path() / "meta.json") << R"({"files":{"source":")" << c.name << R"("}})";
        c.make(dir.path() / c.name);
        RecordingPlayerBar bar;
        bar.loadSession(dir.path());
        ASSERT_TRUE(settled(bar));
        EXPECT_FALSE(bar.hasPlayer());
        EXPECT_FALSE(bar.playButton()->isEnabled());
        const std::string problem = bar.problem().toStdString();
        EXPECT_EQ(problem.rfind(std::string("Can't play “") + c.name + "”: ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        EXPECT_TRUE(bar.problemLabel()->isVisibleTo(&bar));
        // The file alone, as the bar is given it: the same word.
        bar.load(dir.path() / c.name);
        ASSERT_TRUE(settled(bar));
        EXPECT_EQ(bar.problem().toStdString().rfind(std::string("Can't play “") + c.name + "”: ", 0), 0u)
            << bar.problem().toStdString();
        if (!sound) continue;
        bar.playClicked();
        EXPECT_FALSE(bar.isPlaying());
    }
}

// A transcript's link to a moment past the end moves the player to the end:
// it neither rewinds to the start nor plays from there.
TEST(PlayerBar, AMomentPastTheEndIsTheEnd) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track track(4);
    RecordingPlayerBar bar;
    bar.load(track.file);
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(waitUntil([&] { return bar.totalLabel()->text() == "00:04"; }, 10s));
    bar.seek(999000);
    EXPECT_DOUBLE_EQ(bar.currentTime(), bar.duration());
    // It ends where it stands, never going back to 0:00.
    double lowest = bar.currentTime();
    EXPECT_TRUE(waitUntil([&] {
        lowest = std::min(lowest, bar.currentTime());
        return !bar.timerRunning();
    }, 10s));
    EXPECT_GT(lowest, 3.9);
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_EQ(bar.elapsedLabel()->text(), "00:04");
    // The play button from there starts over.
    bar.playClicked();
    EXPECT_TRUE(bar.isPlaying());
    EXPECT_LT(bar.currentTime(), 1.0);
    bar.stop();
}

TEST(PlayerBar, NothingPlaysDuringARecording) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    Track track;
    RecordingPlayerBar bar;
    bool recording = true;
    bar.isRecording = [&] { return recording; };
    bar.load(track.file);
    ASSERT_TRUE(settled(bar));
    EXPECT_FALSE(bar.playButton()->isEnabled());
    EXPECT_EQ(bar.playButton()->toolTip(), "Not during a recording: it would end up in it.");
    bar.playClicked();
    // The position moves, nothing plays.
    bar.seek(4000);
    EXPECT_TRUE(waitUntil([&] { return bar.currentTime() >= 3.9; }, 10s)) << bar.currentTime();
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_FALSE(bar.timerRunning());
    recording = false;
    bar.refresh();
    EXPECT_TRUE(bar.playButton()->isEnabled());
    EXPECT_EQ(bar.playButton()->toolTip(), "Play");
}

TEST(PlayerBar, SpeedEmptyStateAndFilesThatDoNotPlay) {
    fixtures::soundServer();
    RecordingPlayerBar bar;
    // Empty: nothing to play.
    EXPECT_EQ(bar.elapsedLabel()->text(), "00:00");
    EXPECT_EQ(bar.totalLabel()->text(), "00:00");
    std::vector<QString> titles;
    for (int i = 0; i < 4; ++i) {
        bar.speedClicked();
        titles.push_back(bar.speedButton()->title());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"1.25×", "1.5×", "2×", "1×"}));
    bar.speedClicked();  // 1.25× for what is loaded next
    // Nothing loaded yet, and nothing loaded now: the bar is left as it was.
    bar.load(std::nullopt);
    ASSERT_TRUE(settled(bar));
    EXPECT_FALSE(bar.hasPlayer());
    EXPECT_DOUBLE_EQ(bar.sliderMaximum(), 1.0);

    testsupport::TempDir dir;
    std::ofstream(dir.path() / "broken.m4a") << "not audio at all";
    bool lost = false;
    bar.onLost = [&] { lost = true; };
    bar.load(dir.path() / "broken.m4a");
    ASSERT_TRUE(settled(bar));
    // Found out at once or when the media layer gives up on it: either way
    // the bar ends empty.
    EXPECT_TRUE(waitUntil([&] { return !bar.hasPlayer(); }, 10s));
    EXPECT_FALSE(bar.playButton()->isEnabled());
    EXPECT_FALSE(bar.loaded());
    (void)lost;

    // Shorter than a second: the slider still spans one second.
    fixtures::tone(dir.path() / "short.m4a", 0.4);
    bar.load(dir.path() / "short.m4a");
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    EXPECT_DOUBLE_EQ(bar.sliderMaximum(), 1.0);
    EXPECT_EQ(bar.rateIndex(), 1);
    // The buttons keep their names for assistive technology.
    EXPECT_EQ(bar.backButton()->toolTip(), "Back 15 seconds");
    EXPECT_EQ(bar.forwardButton()->accessibleName(), "Forward 15 seconds");
    EXPECT_EQ(bar.speedButton()->objectName(), "player.speed");
}

TEST(PlayerBar, ASessionWithOnlyItsTracksPlaysBothInPlaceAndWritesNothing) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    testsupport::TempDir dir;
    // The system track starts 1.5 s into the meeting, as the recorder noted.
    std::ofstream(dir.path() / "meta.json")
        << R"({"files":{"mic":"mic.caf","system":"system.caf"},"start_offset_ms":{"mic":0,"system":1500}})";
    fixtures::track(dir.path() / "mic.caf", 3, 440);
    fixtures::track(dir.path() / "system.caf", 3, 660);
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string() + ":" + std::to_string(entry.file_size()));
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();

    EXPECT_EQ(RecordingPlayerBar::sessionTracks(dir.path()),
              (std::vector<RecordingPlayerBar::Track>{{dir.path() / "mic.caf", 0}, {dir.path() / "system.caf", 1.5}}));
    RecordingPlayerBar bar;
    bar.loadSession(dir.path());
    ASSERT_TRUE(settled(bar));
    ASSERT_TRUE(bar.hasPlayer());
    EXPECT_EQ(bar.streamCount(), 2);
    EXPECT_EQ(bar.loaded(), dir.path());
    // The meeting lasts until the system track ends.
    EXPECT_TRUE(waitUntil([&] { return bar.totalLabel()->text() == "00:04"; }, 10s)) << bar.totalLabel()->text().toStdString();
    EXPECT_NEAR(bar.duration(), 4.5, 0.1);

    bar.playClicked();
    ASSERT_TRUE(waitUntil([&] { return bar.isPlaying() && bar.currentTime() > 0.3; }, 15s)) << bar.currentTime();
    // Into the stretch where both tracks sound.
    bar.seek(2000);
    ASSERT_TRUE(waitUntil([&] { return bar.currentTime() >= 2.0 && bar.currentTime() < 4.0; }, 10s)) << bar.currentTime();
    // Loading the same session again keeps playing.
    bar.loadSession(dir.path());
    ASSERT_TRUE(settled(bar));
    EXPECT_TRUE(bar.isPlaying());
    // To the end of the later track, then the bar rests.
    ASSERT_TRUE(waitUntil([&] { return !bar.timerRunning(); }, 20s));
    EXPECT_FALSE(bar.isPlaying());
    EXPECT_NEAR(bar.currentTime(), bar.duration(), 0.3);
    EXPECT_EQ(listing(), before) << "nothing is written into the session folder";

    // Once the session has its archive, that is what plays.
    fixtures::tone(dir.path() / "audio.m4a", 2);
    bar.loadSession(dir.path());
    ASSERT_TRUE(settled(bar));
    EXPECT_EQ(bar.streamCount(), 1);
    EXPECT_EQ(bar.loaded(), dir.path() / "audio.m4a");
}

TEST(PlayerBar, SessionTracksAreThePlainFilesTheRecordNames) {
    testsupport::TempDir dir;
    auto tracksOf = [&](const std::string& meta) {
        std::ofstream(dir.path() / "meta.json") << meta;
        std::vector<std::string> out;
        for (const auto& t : RecordingPlayerBar::sessionTracks(dir.path()))
            out.push_back(t.file.filename().string() + "@" + std::to_string(t.offset));
        return out;
    };
    std::ofstream(dir.path() / "mic.caf") << "sound";
    EXPECT_EQ(tracksOf(R"({"files":{"mic":"mic.caf","system":"system.caf"}})"),
              (std::vector<std::string>{"mic.caf@0.000000"}));  // system.caf is not there
    EXPECT_EQ(tracksOf(R"({"files":{"mic":"../mic.caf"}})"), std::vector<std::string>{});
    EXPECT_EQ(tracksOf(R"({"files":{"mic":"mic.caf","system":"mic.caf"},"start_offset_ms":{"mic":250}})"),
              (std::vector<std::string>{"mic.caf@0.250000"}));  // one file plays once
    EXPECT_EQ(tracksOf("not json"), std::vector<std::string>{});
}
