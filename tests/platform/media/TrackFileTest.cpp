#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/media/TrackFile.h"
#include "tests/support/OddFiles.h"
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

namespace {

const TrackEncoding monoEncoding{16000, 1, 16, false};
const TrackFormat monoFloats{TrackFormat::Samples::float32, 16000, 1, true};

// Writes `frames` frames of a constant into a track and leaves it open (a
// batched one keeps its sidecar until it is closed).
std::unique_ptr<TrackFile> recording(const std::filesystem::path &path, uint32_t frames, bool batched) {
  auto file = TrackFile::create(path, monoEncoding, monoFloats, batched);
  std::vector<float> samples(frames, 0.25f);
  const void *part[] = {samples.data()};
  file->write(part, frames);
  return file;
}


} // namespace

// A track's opens meet the odd-file table: nothing waits, nothing outside
// the folder is written or read, and the call says why.
TEST(TrackFile, OddFilesUnderATracksNameAreRefusedAtOnce) {
  testsupport::TempDir dir;
  testsupport::TempDir outside;
  const std::string outsideText = "text from outside the folder";
  for (const auto &odd : testsupport::oddFiles()) {
    for (bool batched : {false, true}) {
      SCOPED_TRACE(std::string(odd.label) + (batched ? ", batched" : ", direct"));
      testsupport::placeOddFile(odd, dir.path(), "mic.caf", outside.path(), 1 << 20, outsideText);
      std::string created, read;
      ASSERT_TRUE(testsupport::finishesWithin(
          std::chrono::seconds(10),
          [&] {
            created = testsupport::failureOf([&] { recording(dir / "mic.caf", 1600, batched); });
            read = testsupport::failureOf([&] { TrackFile::openForReading(dir / "mic.caf"); });
          },
          {dir.path(), outside.path()}));
      if (odd.kind == testsupport::OddFile::Kind::oversized) {
        EXPECT_EQ(created, "") << "a plain file is replaced";
        EXPECT_EQ(read, "");
        continue;
      }
      EXPECT_NE(created, "");
      EXPECT_NE(read, "");
      if (odd.kind == testsupport::OddFile::Kind::linkOut)
        EXPECT_EQ(testsupport::readText(outside / "outside-mic.caf"), outsideText);
      EXPECT_FALSE(std::filesystem::exists(dir / "mic.caf.pending"));
    }
  }
}

// A batched track whose sidecar's name holds something odd is written
// directly, and recovery leaves what is odd in a sidecar's or a track's
// place alone without waiting on it.
TEST(TrackFile, AnOddSidecarNeitherHoldsUpTheRecordingNorItsRecovery) {
  testsupport::TempDir dir;
  testsupport::TempDir outside;
  const std::string outsideText = "text from outside the folder";
  const auto track = dir / "mic.caf";
  const auto sidecar = TrackFile::pendingPathFor(track);
  for (const auto &odd : testsupport::oddFiles()) {
    if (odd.kind == testsupport::OddFile::Kind::oversized) continue;
    SCOPED_TRACE(odd.label);
    std::filesystem::remove_all(track);
    testsupport::placeOddFile(odd, dir.path(), sidecar.filename().string(), outside.path(), 1 << 20, outsideText);
    TrackFile::PendingRecovery recovered{};
    ASSERT_TRUE(testsupport::finishesWithin(
        std::chrono::seconds(10),
        [&] {
          recording(track, 1600, true).reset();
          recovered = TrackFile::recoverPending(track);
        },
        {dir.path(), outside.path()}));
    EXPECT_EQ(TrackFile::openForReading(track)->length(), 1600) << "written directly";
    EXPECT_NE(recovered, TrackFile::PendingRecovery::applied);
    if (odd.kind == testsupport::OddFile::Kind::linkOut)
      EXPECT_EQ(testsupport::readText(outside / ("outside-" + sidecar.filename().string())), outsideText);
    // A pipe or a link in a sidecar's place holds no frames: it goes, never what a link leads to.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(sidecar)),
              odd.kind == testsupport::OddFile::Kind::folder);
  }

  // A real sidecar beside a track that is no file now is kept for later.
  std::filesystem::remove_all(sidecar);
  auto killed = recording(track, 1600, true);
  std::filesystem::copy_file(sidecar, dir / "kept.pending");
  killed.reset();
  for (const auto &odd : testsupport::oddFiles()) {
    if (odd.kind == testsupport::OddFile::Kind::oversized) continue;
    SCOPED_TRACE(std::string("track: ") + odd.label);
    std::filesystem::copy_file(dir / "kept.pending", sidecar, std::filesystem::copy_options::overwrite_existing);
    testsupport::placeOddFile(odd, dir.path(), "mic.caf", outside.path(), 1 << 20, outsideText);
    TrackFile::PendingRecovery recovered{};
    ASSERT_TRUE(testsupport::finishesWithin(
        std::chrono::seconds(10), [&] { recovered = TrackFile::recoverPending(track); }, {dir.path(), outside.path()}));
    EXPECT_EQ(recovered, TrackFile::PendingRecovery::ignored);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(sidecar))) << "its frames are kept";
    if (odd.kind == testsupport::OddFile::Kind::linkOut)
      EXPECT_EQ(testsupport::readText(outside / "outside-mic.caf"), outsideText);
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
