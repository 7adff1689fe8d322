#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/media/TrackFile.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Every sample read back as a 32-bit integer, as the file holds it.
std::vector<int> samplesOf(const std::filesystem::path &path) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f)
    return {};
  std::vector<int> out(static_cast<size_t>(info.frames) *
                       static_cast<size_t>(info.channels));
  sf_readf_int(f, out.data(), info.frames);
  sf_close(f);
  return out;
}

} // namespace

// A batched track converts samples itself; the result must be the samples a
// track written directly holds, down to rounding, clipping and NaN.
TEST(TrackFile, ABatchedTrackHoldsExactlyTheSamplesOfADirectOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.99998f,
                               0.999985f,
                               32766.5f / 32768,
                               32767.5f / 32768,
                               -32767.5f / 32768,
                               0.5f / 32768,
                               1.5f / 32768,
                               2.5f / 32768,
                               -0.5f / 32768,
                               -1.5f / 32768,
                               1.25f,
                               -1.25f,
                               1e-9f,
                               nan,
                               inf,
                               -inf,
                               1e30f,
                               -1e30f,
                               0.3f,
                               -0.7f};
  // Enough for several whole runs of eight and an odd tail.
  for (int i = 0; i < 61; ++i)
    values.push_back(std::sin(static_cast<float>(i) * 0.37f) * 1.1f);
  struct Case {
    const char *what;
    uint32_t channels, bitDepth;
    bool bigEndian;
  } cases[] = {
      {"mono, 16-bit little-endian", 1, 16, false},
      {"stereo, 16-bit little-endian", 2, 16, false},
      {"stereo, 16-bit big-endian", 2, 16, true},
      {"mono, 16-bit big-endian", 1, 16, true},
      {"stereo, 24-bit", 2, 24, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const TrackEncoding encoding{48000, c.channels, c.bitDepth, c.bigEndian};
    const TrackFormat format{TrackFormat::Samples::float32, 48000, c.channels, true};
    const auto frames = static_cast<uint32_t>(values.size() / c.channels);
    for (bool batched : {false, true}) {
      auto file = TrackFile::create(dir / (batched ? "batched.caf" : "direct.caf"), encoding, format, batched);
      // In pieces of every size up to the whole, as deliveries come.
      for (uint32_t at = 0, piece = 1; at < frames; at += piece, ++piece) {
        const uint32_t n = std::min(piece, frames - at);
        const void* part[] = {values.data() + at * c.channels};
        file->write(part, n);
      }
    }
    auto direct = samplesOf(dir / "direct.caf");
    ASSERT_EQ(direct.size(), static_cast<size_t>(frames) * c.channels);
    EXPECT_EQ(samplesOf(dir / "batched.caf"), direct);
  }
}

// A sidecar whose track is still open for writing belongs to a live writer
// (one waiting for a stalled disk, say): recovery leaves it and the track
// alone, and the writer puts the held frames in when it closes the track.
TEST(TrackFile, RecoveryLeavesTheSidecarOfATrackStillBeingWritten) {
  testsupport::TempDir dir;
  const auto track = dir / "mic.caf";
  auto file = TrackFile::create(track, {48000, 1, 16, false}, {TrackFormat::Samples::float32, 48000, 1, true}, true);
  std::vector<float> samples(480, 0.25f);
  const void *part[] = {samples.data()};
  file->write(part, 480);
  EXPECT_EQ(TrackFile::recoverPending(track), TrackFile::PendingRecovery::ignored);
  EXPECT_TRUE(std::filesystem::exists(TrackFile::pendingPathFor(track)));
  file.reset();
  EXPECT_FALSE(std::filesystem::exists(TrackFile::pendingPathFor(track)));
  EXPECT_EQ(samplesOf(track).size(), 480u);
}
