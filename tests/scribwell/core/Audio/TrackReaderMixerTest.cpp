/*
 * Checks that an audio track can be read piece by piece and that several can be mixed into one
 * file, using generated tracks in a temporary directory. The reader tests cover rate conversion,
 * offsets and kinds of error without the mixer. The mixer tests write an m4a, decode it again and
 * measure length and loudness over chosen stretches, so their bounds leave room for what encoding
 * changes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scribwell/core/Audio/AudioMixer.h"
#include "scribwell/core/Audio/AudioTrackReader.h"
#include "tests/scribwell/core/Audio/AudioFixtures.h"
#include "tests/support/TempDir.h"

using namespace scribwell;
using namespace testfixtures;
namespace fs = std::filesystem;

TEST(AudioTrackReader, ReadsMonoAtTheChosenRateFromItsOffset) {
    testsupport::TempDir dir;
    // Stereo 48 kHz, left 0.5 and right -0.1: the reader downmixes to 0.2.
    std::vector<float> stereo(48000 * 2);
    for (size_t i = 0; i < stereo.size(); i += 2) stereo[i] = 0.5f, stereo[i + 1] = -0.1f;
    writeTrack(dir / "t.caf", stereo, 48000, 2);

    // Offset and length are counted at the rate asked for, not at the track's own: 1.25 s * 16000
    // = 20000 frames, and one second of sound is 16000 frames.
    AudioTrackReader reader(dir / "t.caf", 16000, 1.25);
    EXPECT_EQ(reader.sourceRate(), 48000);
    EXPECT_EQ(reader.start(), 20000);
    EXPECT_EQ(reader.length(), 16000);
    // Asking for nothing gives nothing, but must not use up the track: the loop below still gets
    // all of it.
    EXPECT_FALSE(reader.next(0));
    int64_t total = 0;
    std::vector<float> all;
    while (auto piece = reader.next(5000)) {
        EXPECT_LE(piece->size(), 5000u);
        total += piece->size();
        all.insert(all.end(), piece->begin(), piece->end());
    }
    EXPECT_NEAR(double(total), 16000, 2);
    EXPECT_TRUE(reader.spent());
    EXPECT_FALSE(reader.next(100));
    EXPECT_NEAR(all[8000], 0.2f, 1e-3);

    EXPECT_EQ(AudioTrackReader(dir / "t.caf", std::nullopt, -3).start(), 0);
}

TEST(AudioTrackReader, ReportsMissingGarbageAndEmptyTracks) {
    testsupport::TempDir dir;
    writeTrack(dir / "empty.caf", {}, 48000);
    dir.write("junk.caf", "definitely not audio");
    struct Case { const char* name; AudioTrackReader::ReadError::Kind kind; std::string text; };
    for (const auto& c : {Case{"gone.caf", AudioTrackReader::ReadError::Kind::unreadable, "can't read gone.caf"},
                          Case{"junk.caf", AudioTrackReader::ReadError::Kind::unreadable, "can't read junk.caf: "},
                          Case{"empty.caf", AudioTrackReader::ReadError::Kind::empty, "empty.caf is empty"}}) {
        try {
            AudioTrackReader reader(dir / c.name, std::nullopt, 0);
            ADD_FAILURE() << c.name;
        } catch (const AudioTrackReader::ReadError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text);
            // A text ending in a space is a prefix that further detail follows; the others must
            // match to the last character.
            if (c.text.back() != ' ') {
                EXPECT_EQ(e.what(), c.text);
            }
        }
    }
}

TEST(AudioMixer, PlacesTracksOnOneTimeLineAtTheHighestRate) {
    testsupport::TempDir dir;
    writeTrack(dir / "a.caf", tone(440, 48000, 48000, 0.3f), 48000);   // 1 s at offset 2.5 s
    writeTrack(dir / "b.caf", tone(300, 16000, 16000, 0.3f), 16000);   // 1 s at offset 0
    // The offset of -1 counts as 0 and the missing file is skipped, so the mix ends where a does,
    // at 2.5 + 1 = 3.5 s.
    AudioMixer::mix({{dir / "a.caf", 2.5}, {dir / "b.caf", -1}, {dir / "missing.caf", 0}}, dir / "mixed.m4a");
    auto mix = decode(dir / "mixed.m4a");
    EXPECT_EQ(mix.rate, 48000);
    EXPECT_EQ(mix.channels, 1);
    EXPECT_NEAR(double(mix.decodedFrames()), 3.5 * 48000, 64);
    // The stretches keep about 0.1 s away from each edge, as 4800 to 43200 is 0.1 s to 0.9 s,
    // because lossy encoding smears sound across them.
    EXPECT_GT(rms(mix.samples, 4800, 43200), 0.1);           // b plays in the first second
    EXPECT_LT(rms(mix.samples, 52800, 115200), 0.01);        // gap from 1.1 s to 2.4 s is silent
    EXPECT_GT(rms(mix.samples, 124800, 163200), 0.1);        // a from 2.5 s on
    EXPECT_FALSE(fs::exists(dir / "mixed.tmp.m4a"));
}

TEST(AudioMixer, LeadingSilenceTrueLengthAndClipping) {
    testsupport::TempDir dir;
    const int64_t n = int64_t(10.3 * 16000);
    writeTrack(dir / "loud1.caf", tone(200, 16000, n, 0.9f), 16000);
    writeTrack(dir / "loud2.caf", tone(200, 16000, n, 0.9f), 16000);
    AudioMixer::mix({{dir / "loud1.caf", 3}, {dir / "loud2.caf", 3}}, dir / "mixed.m4a");
    auto mix = decode(dir / "mixed.m4a");
    EXPECT_NEAR(double(mix.decodedFrames()), 3 * 16000 + n, 64);  // 13.3 s, not 14
    EXPECT_LT(rms(mix.samples, 0, 3 * 16000 - 1600), 1e-3);
    float peak = 0;
    for (float v : mix.samples) peak = std::max(peak, std::abs(v));
    // The upper bound lies between 1.0, which encoding may overshoot a little, and the 1.8 that an
    // unclipped sum would reach.
    EXPECT_GT(peak, 0.85f);
    EXPECT_LT(peak, 1.2f);  // summed to 1.8, clipped at 1.0 before encoding
}

TEST(AudioMixer, FailsWithoutUsableTracksAndOnUnreadableOnes) {
    testsupport::TempDir dir;
    writeTrack(dir / "empty.caf", {}, 16000);
    try {
        AudioMixer::mix({{dir / "missing.caf", 0}, {dir / "empty.caf", 0}}, dir / "mixed.m4a");
        ADD_FAILURE();
    } catch (const AudioMixer::MixError& e) {
        EXPECT_STREQ(e.what(), "no readable audio tracks to mix");
    }
    dir.write("bad.caf", "garbage");
    // An earlier mix is put in place to show that a failure leaves it as it was.
    dir.write("mixed.m4a", "previous mix");
    try {
        AudioMixer::mix({{dir / "bad.caf", 0}}, dir / "mixed.m4a");
        ADD_FAILURE();
    } catch (const AudioTrackReader::ReadError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("can't read bad.caf: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "mixed.tmp.m4a"));
    EXPECT_EQ(testsupport::readText(dir / "mixed.m4a"), "previous mix");
}
