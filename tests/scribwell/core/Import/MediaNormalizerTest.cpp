/*
 * Runs MediaNormalizer on real media files, built on the spot by ffmpeg or the import fixtures,
 * and judges each conversion by decoding it again. The convert helper joins the two halves: it
 * normalizes, then reads the output back through platform::AudioFile, so that rate, channels and
 * length describe what was written. Level and pitch are measured on the decoded samples in the
 * same way. The tests for bad sources and for cancelling check the type of the thrown error, and
 * that no output file is left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ImportFixtures.h"
#include "platform/dispatch/Tasks.h"
#include "platform/media/AudioFile.h"
#include "scribwell/core/Import/MediaNormalizer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using importtest::ffmpeg;
using importtest::quoted;
using scribwell::MediaNormalizer;
using scribwell::NormalizationError;

namespace {

struct Converted {
    int rate;
    int channels;
    double seconds;
};

// The length is counted from decoded frames and not taken from a header, so an output cut short
// shows up as too few seconds. With no fractions vector the progress values are dropped.
Converted convert(const fs::path& source, const fs::path& output, std::vector<double>* fractions = nullptr) {
    MediaNormalizer normalizer;
    normalizer.normalize(source, output, [&](double f) { if (fractions) fractions->push_back(f); }, {});
    auto file = platform::AudioFile::open(output);
    int64_t frames = 0;
    // Reads are counted in frames but the buffer holds single samples, so 4096 frames of a stereo
    // file need 8192 floats.
    std::vector<float> block(4096 * static_cast<size_t>(file->channels()));
    while (int64_t got = file->read(block.data(), 4096)) frames += got;
    return {static_cast<int>(file->sampleRate()), file->channels(), double(frames) / file->sampleRate()};
}

}  // namespace

TEST(MediaNormalizer, ConvertsEachFormatToMonoAacAtAnAacRate) {
    testsupport::TempDir dir;
    struct Case {
        std::string name;
        std::string make;  // ffmpeg arguments before the output file
        int rate;
    };
    const std::string sine = "-f lavfi -i sine=f=440:d=2:sample_rate=";
    // Source rates from 8000 to 48000 are expected back unchanged, while 96000 comes down to 48000
    // and 6000 goes up to 8000. Every source lasts two seconds, and the two call files carry a
    // video stream beside the sound.
    const std::vector<Case> cases = {
        {"mono.wav", sine + "44100 -ac 1", 44100},
        {"stereo.wav", sine + "44100 -ac 2", 44100},
        {"memo.m4a", sine + "44100 -ac 1 -c:a aac", 44100},
        {"high.flac", sine + "96000 -ac 1", 48000},
        {"low.wav", sine + "6000 -ac 1", 8000},
        {"voice.mp3", sine + "22050 -ac 1 -c:a libmp3lame", 22050},
        {"talk.ogg", sine + "48000 -ac 2 -c:a libopus", 48000},
        {"call.mkv", sine + "32000 -f lavfi -i testsrc=d=2:s=64x48:r=5 -c:v mpeg4 -ac 2 -c:a flac", 32000},
        {"call.webm", sine + "48000 -f lavfi -i testsrc=d=2:s=64x48:r=5 -c:v libvpx -ac 1 -c:a libvorbis", 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / c.name;
        ffmpeg(c.make + " " + quoted(source));
        auto probe = MediaNormalizer().probe(source);
        // Lossy codecs can pad the sound at its ends, so lengths are compared with a tenth of a
        // second to spare.
        EXPECT_NEAR(probe.duration, 2.0, 0.1);
        EXPECT_EQ(probe.bytes, static_cast<int64_t>(fs::file_size(source)));
        // The suffix goes after the whole name: memo.m4a becomes memo.m4a.m4a and doesn't
        // overwrite its source, and call.mkv and call.webm get separate outputs.
        auto out = convert(source, dir / (c.name + ".m4a"));
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_EQ(out.channels, 1);
        EXPECT_NEAR(out.seconds, 2.0, 0.1);
    }
}

TEST(MediaNormalizer, TakesTheFirstAudioTrackOfAMovie) {
    testsupport::TempDir dir;
    const fs::path movie = dir / "meeting.mp4";
    // Video, then a 440 Hz track, then an 1800 Hz track marked as the default.
    ffmpeg("-f lavfi -i testsrc=d=2:s=64x48:r=5 -f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=1800:d=2 "
           "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac -ac:a:0 1 -ac:a:1 2 -disposition:a:0 0 -disposition:a:1 default " +
           quoted(movie));
    auto out = convert(movie, dir / "out.m4a");
    EXPECT_EQ(out.channels, 1);
    // A sine crosses zero twice in each cycle, so the 440 Hz track gives 880 crossings a second.
    // The 1800 Hz default track would give about 3600, far outside the tolerance of 40.
    EXPECT_NEAR(importtest::crossingsPerSecond(dir / "out.m4a"), 880, 40);
}

// An imported stereo file with its sound on one side only: the mono copy
// the engines get mixes both sides, and holds that sound at its level.
TEST(MediaNormalizer, SoundOnOneSideOfAStereoFileIsKept) {
    testsupport::TempDir dir;
    // Each pan expression builds both output channels from the mono tone: 0*c0 is silence and c0
    // is the tone, so right.m4a sounds in its second channel alone.
    for (auto [name, pan] : {std::pair{"right.m4a", "c0=0*c0|c1=c0"}, std::pair{"left.m4a", "c0=c0|c1=0*c0"}}) {
        SCOPED_TRACE(name);
        const fs::path source = dir / name;
        // The generated tone has an amplitude of 1/8.
        ffmpeg("-f lavfi -i sine=f=440:d=2:sample_rate=44100 -af 'pan=stereo|" + std::string(pan) + "' -c:a aac " +
               quoted(source));
        // If ffmpeg had made a mono file, the rest would pass without testing any mixing.
        ASSERT_EQ(platform::AudioFile::open(source)->channels(), 2);
        const fs::path output = dir / (std::string(name) + ".out.m4a");
        ASSERT_EQ(convert(source, output).channels, 1);
        auto file = platform::AudioFile::open(output);
        std::vector<float> block(4096);
        double sum = 0;
        int64_t frames = 0;
        while (int64_t got = file->read(block.data(), 4096)) {
            // The output was just checked to be mono, so one sample is one frame, and dividing the
            // sum by the frame count gives the mean square.
            for (int64_t i = 0; i < got; ++i) sum += double(block[size_t(i)]) * block[size_t(i)];
            frames += got;
        }
        ASSERT_GT(frames, 0);
        // The RMS of a sine is its amplitude over the square root of two, here 0.125 / 1.414 =
        // 0.088. Plain averaging with the silent side would halve that to 0.044 and fail.
        EXPECT_NEAR(std::sqrt(sum / double(frames)), 0.125 / std::sqrt(2.0), 0.006);
        EXPECT_NEAR(importtest::crossingsPerSecond(output), 880, 40);
    }
}

TEST(MediaNormalizer, ProgressRunsFromZeroToOne) {
    testsupport::TempDir dir;
    for (auto [name, channels] : {std::pair{"direct.wav", 1}, std::pair{"track.wav", 2}}) {
        std::vector<double> fractions;
        convert(importtest::tone(dir / name, 5.5, 44100, channels), dir / (std::string(name) + ".m4a"), &fractions);
        // Three values mean at least one report between the opening 0 and the closing 1.
        ASSERT_GE(fractions.size(), 3u);
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
        // Equal neighbours count as sorted, so a fraction may repeat but must not go back.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    }
}

TEST(MediaNormalizer, FilesWithoutUsableAudioFailTheProbeByName) {
    testsupport::TempDir dir;
    // The five cases fail for different reasons: a picture without sound, a sound of zero length,
    // no bytes at all, bytes that are no media, and missing.wav, which is deliberately not
    // created.
    ffmpeg("-f lavfi -i testsrc=d=1:s=64x48:r=5 -c:v mpeg4 " + quoted(dir / "Voice 12.mov"));
    importtest::tone(dir / "silent.wav", 0);
    dir.write("empty.mp3", "");
    dir.write("corrupt.m4a", std::string(20000, 'x'));
    struct Case {
        std::string name;
        NormalizationError::Kind kind;
        std::string text;  // the message, or its start
    };
    const std::vector<Case> cases = {
        {"Voice 12.mov", NormalizationError::Kind::noAudioTrack, "Voice 12.mov has no audio track"},
        {"silent.wav", NormalizationError::Kind::invalidDuration, "silent.wav has no playable duration"},
        {"empty.mp3", NormalizationError::Kind::unreadable, "can't read empty.mp3: "},
        {"corrupt.m4a", NormalizationError::Kind::unreadable, "can't read corrupt.m4a: "},
        {"missing.wav", NormalizationError::Kind::unreadable, "can't read missing.wav: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MediaNormalizer().probe(dir / c.name);
            // ADD_FAILURE lets the loop go on to the next file, where FAIL would end the test
            // here.
            ADD_FAILURE() << "probe succeeded";
        } catch (const NormalizationError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            // The "can't read" messages go on with a reason that the table doesn't fix, so just
            // the start is compared.
            EXPECT_EQ(std::string(e.what()).substr(0, c.text.size()), c.text);
        }
        // Converting anyway fails too and leaves nothing behind.
        const fs::path out = dir / "out.m4a";
        EXPECT_THROW(MediaNormalizer().normalize(dir / c.name, out, {}, {}), NormalizationError);
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(MediaNormalizer, TellsHowMuchWasDecodedAndWhetherTheFileEndedEarly) {
    testsupport::TempDir dir;
    // A variable-rate MP3 without a length of its own: its length is a guess
    // from the first frames (a quiet start, so far too long), never a cut.
    ffmpeg("-f lavfi -i sine=f=440:d=3,volume=0.01 -f lavfi -i anoisesrc=d=5:a=0.5 -filter_complex "
           "'[0][1]concat=n=2:v=0:a=1' -ac 1 -c:a libmp3lame -q:a 0 -write_xing 0 " + quoted(dir / "vbr.mp3"));
    // A Matroska film whose sound stops before its picture: the container's length is the picture's.
    ffmpeg("-f lavfi -i testsrc=d=6:s=64x48:r=5 -f lavfi -i sine=f=440:d=3 -c:v mpeg4 -c:a aac " + quoted(dir / "film.mkv"));
    struct Case {
        fs::path source;
        // The cut files have -1 here because their exact decoded length isn't checked, only that
        // it falls well short of the declared one.
        double decoded;
        std::optional<double> declared;
    };
    const std::vector<Case> cases = {
        {importtest::tone(dir / "direct.wav", 2.5, 16000), 2.5, std::nullopt},
        {importtest::tone(dir / "track.wav", 2.5, 44100, 2), 2.5, std::nullopt},
        {importtest::mpeg4(dir / "whole.m4a", 6), 6, std::nullopt},
        {dir / "vbr.mp3", 8, std::nullopt},
        {dir / "film.mkv", 3, std::nullopt},
        {importtest::mpeg4(dir / "cut.m4a", 6, false, 0.5), -1, 6},
        {importtest::mpeg4(dir / "cut.mp4", 6, true, 0.5), -1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        // The path is the same in every round, so from the second case on the conversion also has
        // to replace an existing output.
        const fs::path out = dir / "out.m4a";
        const auto normalized = MediaNormalizer().normalize(c.source, out, {}, {});
        // This must stop the test on a mismatch, as the branch below dereferences both optionals.
        ASSERT_EQ(normalized.declaredDuration.has_value(), c.declared.has_value());
        if (c.declared) {
            EXPECT_NEAR(*normalized.declaredDuration, *c.declared, 0.05);
            // For the cut files this means less than 5 of the 6 declared seconds.
            EXPECT_LT(normalized.duration, *c.declared - 1);
        } else {
            EXPECT_NEAR(normalized.duration, c.decoded, 0.1);
        }
        // The reported duration has to match the sound in the output, whatever the source's
        // container claimed.
        EXPECT_NEAR(importtest::decodedSeconds(out), normalized.duration, 0.1);
    }
}

TEST(MediaNormalizer, CancellingDuringConversionLeavesNoOutput) {
    testsupport::TempDir dir;
    for (int channels : {1, 2}) {
        const fs::path source = importtest::tone(dir / ("long" + std::to_string(channels) + ".wav"), 8, 44100, channels);
        const fs::path out = dir / "out.m4a";
        std::stop_source stop;
        std::vector<double> fractions;
        EXPECT_THROW(MediaNormalizer().normalize(
                         source, out,
                         [&](double f) {
                             fractions.push_back(f);
                             // Stopping from inside the progress callback puts the request in the
                             // middle of the conversion without relying on threads or timing.
                             if (f > 0.2) stop.request_stop();
                         },
                         stop.get_token()),
                     platform::CancelledError);
        EXPECT_FALSE(fs::exists(out));
        // The closing report of 1.0 must not be sent for a conversion that was cancelled.
        EXPECT_LT(fractions.back(), 1.0);
    }
}

TEST(MediaNormalizer, AnUnwritableOutputIsNamed) {
    testsupport::TempDir dir;
    const fs::path source = importtest::tone(dir / "a.wav", 1);
    try {
        // The parent folder doesn't exist, so the output can't be created although the source is
        // fine.
        MediaNormalizer().normalize(source, dir / "no-such-folder" / "source.m4a", {}, {});
        FAIL() << "conversion succeeded";
    } catch (const NormalizationError& e) {
        EXPECT_EQ(e.kind(), NormalizationError::Kind::unwritable);
        // With a start position of 0, rfind returns 0 only if the message begins with this text.
        // The message gives the file name without its folder.
        EXPECT_EQ(std::string(e.what()).rfind("can't write source.m4a: ", 0), 0u) << e.what();
    }
}
