// The player's own decoding, heard through the tests' sound server.
#include <gtest/gtest.h>

#include <atomic>

#include "Fixtures.h"
#include "scribwell/windows/RecordingsWindow/TrackPlayer.h"
#include "tests/support/JoinedAudio.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using scribwell::TrackPlayer;
using namespace std::chrono_literals;

// A file joined from a stereo and a mono recording plays on past the point
// where its channels change, to its very end.
TEST(TrackPlayer, PlaysAFileThatChangesItsChannelsPartWayToItsEnd) {
    if (!fixtures::soundServer()) GTEST_SKIP() << "no PulseAudio";
    using testsupport::JoinedAudio;
    testsupport::TempDir dir;
    for (const JoinedAudio& joined : {JoinedAudio{JoinedAudio::Format::mp3}, JoinedAudio{JoinedAudio::Format::adts}}) {
        SCOPED_TRACE(joined.label());
        const auto file = joined.make(dir.path(), "joined");
        std::atomic<int> ended{0}, failed{0};
        TrackPlayer player(file, [&](TrackPlayer::Event event) { ++(event == TrackPlayer::Event::ended ? ended : failed); });
        player.setRate(2);
        ASSERT_TRUE(player.play()) << player.playFailure();
        ASSERT_TRUE(testsupport::waitUntil([&] { return ended > 0 || failed > 0; }, 60s));
        EXPECT_EQ(failed, 0);
        EXPECT_NEAR(player.position(), joined.stereoSeconds + joined.monoSeconds, 0.15);
    }
}
