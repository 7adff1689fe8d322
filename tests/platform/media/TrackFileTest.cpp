#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "platform/media/TrackFile.h"
#include "tests/support/OddFiles.h"
#include "tests/support/SyscallGate.h"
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

// A track converts what it is handed itself; the result must be the samples
// the file library writes from the same values, down to rounding, clipping
// and NaN, for float and integer samples, in every width and byte order.
TEST(TrackFile, ATrackHoldsExactlyTheSamplesTheFileLibraryWouldWrite) {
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
  std::vector<short> shorts;
  std::vector<int> ints;
  for (size_t i = 0; i < values.size(); ++i) {
    shorts.push_back(static_cast<short>(i * 977 % 65536 - 32768));
    ints.push_back(static_cast<int>(static_cast<uint32_t>(i) * 2654435761u));
  }
  using Samples = TrackFormat::Samples;
  struct Case {
    const char *what;
    Samples samples;
    uint32_t channels, bitDepth;
    bool bigEndian;
  } cases[] = {
      {"float, mono, 16-bit little-endian", Samples::float32, 1, 16, false},
      {"float, stereo, 16-bit little-endian", Samples::float32, 2, 16, false},
      {"float, stereo, 16-bit big-endian", Samples::float32, 2, 16, true},
      {"float, mono, 16-bit big-endian", Samples::float32, 1, 16, true},
      {"float, stereo, 24-bit", Samples::float32, 2, 24, false},
      {"float, mono, 32-bit big-endian", Samples::float32, 1, 32, true},
      {"int16, stereo, 16-bit", Samples::int16, 2, 16, false},
      {"int16, mono, 24-bit big-endian", Samples::int16, 1, 24, true},
      {"int32, stereo, 16-bit", Samples::int32, 2, 16, false},
      {"int32, mono, 24-bit", Samples::int32, 1, 24, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const TrackEncoding encoding{48000, c.channels, c.bitDepth, c.bigEndian};
    const TrackFormat format{c.samples, 48000, c.channels, true};
    const auto frames = static_cast<uint32_t>(values.size() / c.channels);
    auto at = [&](uint32_t frame) -> const void * {
      const size_t i = static_cast<size_t>(frame) * c.channels;
      switch (c.samples) {
      case Samples::float32: return values.data() + i;
      case Samples::int16: return shorts.data() + i;
      case Samples::int32: return ints.data() + i;
      }
      return nullptr;
    };
    // The library's own, straight from the values.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = static_cast<int>(c.channels);
    info.format = SF_FORMAT_CAF | (c.bitDepth == 16 ? SF_FORMAT_PCM_16 : c.bitDepth == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32) |
                  (c.bigEndian ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    SNDFILE *reference = sf_open((dir / "reference.caf").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(reference);
    sf_command(reference, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    switch (c.samples) {
    case Samples::float32: sf_writef_float(reference, values.data(), frames); break;
    case Samples::int16: sf_writef_short(reference, shorts.data(), frames); break;
    case Samples::int32: sf_writef_int(reference, ints.data(), frames); break;
    }
    sf_close(reference);
    for (bool withSidecar : {false, true}) {
      auto file = TrackFile::create(dir / (withSidecar ? "sidecar.caf" : "plain.caf"), encoding, format, withSidecar);
      // In pieces of every size up to the whole, as deliveries come.
      for (uint32_t from = 0, piece = 1; from < frames; from += piece, ++piece) {
        const void *part[] = {at(from)};
        file->write(part, std::min(piece, frames - from));
      }
    }
    auto expected = samplesOf(dir / "reference.caf");
    ASSERT_EQ(expected.size(), static_cast<size_t>(frames) * c.channels);
    EXPECT_EQ(samplesOf(dir / "plain.caf"), expected);
    EXPECT_EQ(samplesOf(dir / "sidecar.caf"), expected);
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
      if (odd.kind == testsupport::OddFile::Kind::linkOut) {
        EXPECT_EQ(testsupport::readText(outside / "outside-mic.caf"), outsideText);
      }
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
    if (odd.kind == testsupport::OddFile::Kind::linkOut) {
      EXPECT_EQ(testsupport::readText(outside / ("outside-" + sidecar.filename().string())), outsideText);
    }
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
    if (odd.kind == testsupport::OddFile::Kind::linkOut) {
      EXPECT_EQ(testsupport::readText(outside / "outside-mic.caf"), outsideText);
    }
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

namespace {

// Where the descriptor `fd` of this process stands in its file.
long long positionOf(uint64_t fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  long long value = -1;
  while (info >> key >> value)
    if (key == "pos:")
      return value;
  return -1;
}

} // namespace

// Every rewrite of a track's header fails, as on a full copy-on-write disk
// (the header's block can't be written in place): the audio still lands at
// the track's end, never over the header, the header stays the one that
// was there, and the track keeps a sidecar that names nothing held, so the
// next fold brings the header up to date.
TEST(TrackFile, AHeaderRewriteThatFailsMovesNoAudioAndLeavesTheHeaderReadable) {
  if (!testsupport::SyscallGate::available())
    GTEST_SKIP() << testsupport::SyscallGate::reason();
  testsupport::TempDir dir;
  const auto track = dir / "mic.caf";
  std::atomic<bool> failHeaders{false};
  std::atomic<int> refused{0};
  std::vector<float> samples;
  testsupport::SyscallGate::run(
      {SYS_write, SYS_pwrite64},
      [&] {
        auto file = TrackFile::create(track, monoEncoding, monoFloats, true);
        failHeaders = true;
        for (int piece = 0; piece < 3; ++piece) {
          std::vector<float> part(1600);
          for (size_t i = 0; i < part.size(); ++i)
            part[i] = static_cast<float>((samples.size() + i) % 1000) / 2000.0f;
          samples.insert(samples.end(), part.begin(), part.end());
          const void *buffers[] = {part.data()};
          EXPECT_NO_THROW(file->write(buffers, 1600));
          // Each piece after the header's interval, so each tries to rewrite it.
          std::this_thread::sleep_for(TrackFile::headerInterval);
        }
        EXPECT_NO_THROW(file->close());
      },
      [&](const testsupport::SyscallGate::Call &call) {
        testsupport::SyscallGate::Answer answer;
        if (!failHeaders || call.path != track)
          return answer;
        const bool atStart = call.number == SYS_pwrite64 ? call.args[3] == 0 : positionOf(call.args[0]) == 0;
        if (atStart) {
          answer.error = ENOSPC;
          ++refused;
        }
        return answer;
      });
  EXPECT_GE(refused.load(), 2);

  // The header is the one made with the track: it opens.
  SF_INFO info{};
  SNDFILE *f = sf_open(track.c_str(), SFM_READ, &info);
  ASSERT_TRUE(f) << sf_strerror(nullptr);
  sf_close(f);
  // Every sample is on the disk behind it, in order.
  const auto size = std::filesystem::file_size(track);
  ASSERT_GE(size, samples.size() * 2);
  const uint64_t dataStart = size - samples.size() * 2;
  std::ifstream raw(track, std::ios::binary);
  std::vector<char> bytes(size);
  raw.read(bytes.data(), static_cast<std::streamsize>(size));
  EXPECT_EQ(std::string(bytes.data(), 4), "caff");
  int64_t wrong = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[dataStart + 2 * i]), hi = static_cast<unsigned char>(bytes[dataStart + 2 * i + 1]);
    const auto stored = static_cast<int16_t>(lo | hi << 8);
    if (stored != static_cast<int16_t>(std::floor(samples[i] * 32768.0f)))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  // The sidecar left beside it holds nothing, at the track's end: its fold
  // changes no audio and leaves the header to be repaired.
  ASSERT_TRUE(std::filesystem::exists(TrackFile::pendingPathFor(track)));
  EXPECT_EQ(TrackFile::recoverPending(track), TrackFile::PendingRecovery::applied);
  EXPECT_EQ(std::filesystem::file_size(track), size);
  EXPECT_FALSE(std::filesystem::exists(TrackFile::pendingPathFor(track)));
}

// On a full disk the track refuses its frames and the sidecar takes them.
// A write of the sidecar that the disk refuses for a moment (a full
// copy-on-write disk may, even within the room set aside) is made again
// with the next frames: all the refused frames wait beside the track, and
// its recovery puts every one of them in, in order.
TEST(TrackFile, ASidecarWriteRefusedForAMomentIsMadeAgain) {
  if (!testsupport::SyscallGate::available())
    GTEST_SKIP() << testsupport::SyscallGate::reason();
  testsupport::TempDir dir;
  const auto track = dir / "mic.caf";
  const auto sidecar = TrackFile::pendingPathFor(track);
  std::atomic<bool> full{false};
  std::atomic<int> sidecarRefusals{0};
  std::vector<float> samples;
  testsupport::SyscallGate::run(
      {SYS_write, SYS_pwrite64},
      [&] {
        auto file = TrackFile::create(track, monoEncoding, monoFloats, true);
        for (int piece = 0; piece < 3; ++piece) {
          std::vector<float> part(1600);
          for (size_t i = 0; i < part.size(); ++i)
            part[i] = static_cast<float>((samples.size() + i) % 1000) / 2000.0f;
          samples.insert(samples.end(), part.begin(), part.end());
          const void *buffers[] = {part.data()};
          if (piece == 0) {
            EXPECT_NO_THROW(file->write(buffers, 1600));
            // The disk fills up; the sidecar's next write of frames fails once.
            full = true;
            sidecarRefusals = 1;
          } else {
            EXPECT_THROW(file->write(buffers, 1600), TrackFileError);
          }
        }
        // Closed while the disk is still full, as by a recorder killed then.
        EXPECT_THROW(file->close(), TrackFileError);
      },
      [&](const testsupport::SyscallGate::Call &call) {
        testsupport::SyscallGate::Answer answer;
        if (full && call.path == track)
          answer.error = ENOSPC;
        else if (call.path == sidecar && call.number == SYS_pwrite64 && call.args[3] >= 64 && sidecarRefusals.fetch_sub(1) > 0)
          answer.error = ENOSPC;
        return answer;
      });
  EXPECT_LE(sidecarRefusals.load(), 0) << "the sidecar was never refused";

  ASSERT_EQ(TrackFile::recoverPending(track), TrackFile::PendingRecovery::applied);
  // Every sample behind the header, in order (the header itself is brought
  // up to date by the recording's recovery).
  const auto size = std::filesystem::file_size(track);
  ASSERT_GT(size, samples.size() * 2);
  const uint64_t dataStart = size - samples.size() * 2;
  std::ifstream raw(track, std::ios::binary);
  std::vector<char> bytes(size);
  raw.read(bytes.data(), static_cast<std::streamsize>(size));
  EXPECT_EQ(std::string(bytes.data(), 4), "caff");
  int64_t wrong = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[dataStart + 2 * i]), hi = static_cast<unsigned char>(bytes[dataStart + 2 * i + 1]);
    if (static_cast<int16_t>(lo | hi << 8) != static_cast<int16_t>(std::floor(samples[i] * 32768.0f)))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// A track made in a folder held open goes into that folder, sidecar and
// all, after the folder was renamed away and another folder (or a link to
// one) was put under its name; the track keeps the folder's own name for
// what it tells, and the folder under the name is left as it was.
TEST(TrackFile, ATrackMadeInAnOpenFolderGoesWhereverThatFolderWent) {
  namespace fs = std::filesystem;
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link under the name" : "a folder under the name");
    testsupport::TempDir dir;
    const fs::path meeting = dir / "meeting", moved = dir / "moved", user = dir / "user";
    fs::create_directories(meeting);
    fs::create_directories(user);
    std::ofstream(user / "mic.caf") << "the user's own audio";
    const OpenFolder held(meeting);
    fs::rename(meeting, moved);
    if (link)
      fs::create_directory_symlink(user, meeting);
    else
      fs::rename(user, meeting);
    const fs::path theirs = link ? user : meeting;

    auto track = TrackFile::create(held, "mic.caf", monoEncoding, monoFloats, true);
    EXPECT_EQ(track->path(), meeting / "mic.caf");
    std::vector<float> samples(1600, 0.25f);
    const void *part[] = {samples.data()};
    track->write(part, 1600);
    EXPECT_TRUE(fs::is_regular_file(moved / "mic.caf.pending"));
    track->close();
    track.reset();

    EXPECT_EQ(TrackFile::openForReading(moved / "mic.caf")->length(), 1600);
    EXPECT_FALSE(fs::exists(moved / "mic.caf.pending"));
    EXPECT_EQ(testsupport::readText(theirs / "mic.caf"), "the user's own audio");
    EXPECT_EQ(std::distance(fs::directory_iterator(theirs), fs::directory_iterator()), 1);
  }
}
