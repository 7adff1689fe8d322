/*
 * Puts a meeting's microphone and system tracks on one 16 kHz mono time line, passes them hop by
 * hop through an echo canceller, and stores the cleaned microphone and the reference as two files
 * of equal length. Control runs from prepareOrSkip to prepare, which opens a Reader for each
 * track, scans the reference for sound, names and empties the cache folder, and hands over to
 * writeTracks. Each Reader holds a forward-only stream, so it serves a single pass from position
 * 0. Both files are reopened and measured before a Result is returned.
 */
#include "scribwell/core/Audio/OfflineEchoAudio.h"

#include <charconv>
#include <cmath>

#include "platform/crypto/Sha256.h"
#include "platform/dispatch/Tasks.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/FileStatus.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MonoAudioStream.h"
#include "scribwell/core/Audio/LocalVQEAssets.h"
#include "scribwell/core/Sessions/SessionLog.h"

namespace scribwell {
namespace fs = std::filesystem;
using Kind = OfflineEchoAudio::ProcessingError::Kind;

namespace {

constexpr double kRate = 16000;
// At 16 kHz a hop lasts 16 ms. The canceller is always handed full vectors of this size, padded
// with zeros where fewer samples remain.
constexpr int64_t kHop = 256;

// Gives the shortest text that reads back as the same double, so equal times always yield equal
// keys. A whole number gets a fraction: 5 becomes "5.0". The search for "n" leaves "inf" and "nan"
// as they are.
std::string shortestDouble(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string s(text, end);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// One line of the cache key: path, size, modification time, channel and offset, such as
// "/a/mic.caf|1000|5.5|all|250". A change in any of them leads to another folder name.
std::string sourceLine(const OfflineEchoAudio::Source& source) {
    const auto status = platform::statusOf(source.url);
    if (!status)
        throw fs::filesystem_error("can't read the attributes of " + source.url.filename().string(), source.url,
                                   std::error_code(status.errorNumber, std::generic_category()));
    return source.url.string() + "|" + std::to_string(static_cast<int64_t>(status.size)) + "|" +
           shortestDouble(status.modifiedSeconds()) + "|" +
           (source.channel ? std::to_string(*source.channel) : std::string("all")) + "|" +
           std::to_string(source.offsetMs);
}

void writeSamples(platform::AudioFileWriter& writer, const float* samples, int64_t count) {
    if (count > 0) writer.write(samples, count);
}

void writeTracks(OfflineEchoAudio::Reader& microphone, OfflineEchoAudio::Reader& reference, bool hasReferenceActivity,
                 const OfflineEchoAudio::Result& result, const OfflineEchoAudio::CancellerFactory& factory,
                 const OfflineEchoAudio::Progress& progress, const std::stop_token& stop) {
    using platform::AudioFileWriter;
    auto micFile = AudioFileWriter::create(result.directory / "mic.caf", AudioFileWriter::Format::caf16, kRate, 1);
    auto systemFile = AudioFileWriter::create(result.directory / "system.caf", AudioFileWriter::Format::caf16, kRate, 1);
    std::unique_ptr<EchoCanceller> canceller;
    // With a silent reference no canceller is made, and the microphone samples are written just as
    // the reader converted them.
    if (hasReferenceActivity) canceller = factory();

    // Length of the hop whose output the canceller still owes. Output comes one hop late, so it is
    // cut to the length of the hop before. With 600 frames the hops are 256, 256 and 88: the first
    // call gives nothing, the next two write 256 each, and finish writes the last 88.
    std::optional<int64_t> pendingCount;
    const int64_t frames = result.frames;
    std::vector<float> micHop(kHop), refHop(kHop);
    for (int64_t b = 0; b < frames; b += OfflineEchoAudio::blockFrames) {
        platform::throwIfCancelled(stop);
        // Reported before a block's work, so it never reaches 1: 600000 frames give 0, 0.4 and
        // 0.8.
        if (progress) progress(static_cast<double>(b) / static_cast<double>(frames));
        const int64_t length = std::min(frames - b, OfflineEchoAudio::blockFrames);
        std::vector<float> micBlock, refBlock;
        micBlock.reserve(length);
        refBlock.reserve(length);
        for (int64_t p = 0; p < length; p += kHop) {
            const int64_t n = std::min(kHop, length - p);
            auto m = microphone.read(b + p, n);
            auto r = reference.read(b + p, n);
            micBlock.insert(micBlock.end(), m.begin(), m.end());
            refBlock.insert(refBlock.end(), r.begin(), r.end());
        }
        for (int64_t h = 0; h < length; h += kHop) {
            platform::throwIfCancelled(stop);
            const int64_t n = std::min(kHop, length - h);
            // The hop buffers are reused, so a short hop would otherwise carry samples of the
            // previous one behind its own.
            std::fill(micHop.begin(), micHop.end(), 0.0f);
            std::fill(refHop.begin(), refHop.end(), 0.0f);
            std::copy_n(micBlock.begin() + h, n, micHop.begin());
            std::copy_n(refBlock.begin() + h, n, refHop.begin());
            writeSamples(*systemFile, refHop.data(), n);
            if (!canceller) {
                writeSamples(*micFile, micHop.data(), n);
                continue;
            }
            if (auto out = canceller->process(micHop, refHop)) {
                // Output on the very first call belongs to no earlier hop, so its length and place
                // would be unknown.
                if (!pendingCount) throw OfflineEchoAudio::ProcessingError(Kind::truncated);
                writeSamples(*micFile, out->data(), *pendingCount);
            }
            // Set only after the output is written, since that output still needs the previous
            // hop's length.
            pendingCount = n;
        }
    }
    if (canceller) {
        if (auto tail = canceller->finish()) {
            if (!pendingCount) throw OfflineEchoAudio::ProcessingError(Kind::truncated);
            writeSamples(*micFile, tail->data(), *pendingCount);
        }
    }
    // Closed here, because prepare reopens both files to count their frames.
    micFile->close();
    systemFile->close();
}

}  // namespace

void OfflineEchoAudio::Result::removeAudio() const {
    for (const char* name : {"mic.caf", "system.caf", "multichannel.m4a", "multichannel.tmp.m4a", "mixed.m4a"}) {
        // This overload reports a failed removal in ec instead of throwing, so one file that can't
        // be removed doesn't keep the others, and the error being handled in prepare isn't
        // replaced.
        std::error_code ec;
        fs::remove(directory / name, ec);
    }
}

// Rejects an empty file, a negative offset and a channel the file doesn't have, before any stream
// is made.
OfflineEchoAudio::Reader::Reader(const Source& source) {
    auto file = platform::AudioFile::open(source.url);
    const int64_t length = file->frames();
    if (length <= 0 || source.offsetMs < 0 || (source.channel && (*source.channel < 0 || *source.channel >= file->channels())))
        throw ProcessingError(Kind::invalidSource);
    // Length after conversion: 144000 frames at 48 kHz become 48000.
    const int64_t converted = std::llround(static_cast<double>(length) * kRate / file->sampleRate());
    const int channel = source.channel ? static_cast<int>(*source.channel) : platform::MonoAudioStream::averageChannels;
    try {
        stream_ = std::make_unique<platform::MonoAudioStream>(std::move(file), kRate, channel, converted, 4096);
    } catch (const platform::MediaError&) {
        throw ProcessingError(Kind::invalidSource);
    }
    // 16 frames make a millisecond, so an offset of 250 ms starts the track at frame 4000. The
    // total counts this leading silence too.
    start_ = source.offsetMs * 16;
    totalFrames_ = converted + start_;
}

// Defined here because the header only declares MonoAudioStream, and unique_ptr needs the complete
// type to delete it.
OfflineEchoAudio::Reader::~Reader() = default;

// Position only decides how much silence surrounds the samples; the stream itself just continues
// where it stopped, so a skipped or repeated call would shift the audio. For a track starting at
// 4000, reading 256 at 3840 gives 160 zeros, then the first 96 samples. Wholly before the start or
// past the end, the result is all zeros.
std::vector<float> OfflineEchoAudio::Reader::read(int64_t position, int64_t count) {
    std::vector<float> result(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    if (start_ - position >= count || position >= totalFrames_) return result;
    const int64_t lead = std::max<int64_t>(start_ - position, 0);
    const int64_t take = std::min(totalFrames_ - std::max(start_, position), count - lead);
    int64_t got = 0;
    while (got < take) {
        int64_t n = stream_->read(result.data() + lead + got, take - got);
        if (n <= 0) break;
        got += n;
    }
    // A stream that ends before its computed length is an error, not silence.
    if (got != take) throw ProcessingError(Kind::truncated);
    return result;
}

// Uses a Reader of its own, so the one prepare passes to writeTracks still stands at position 0.
// It stops at the first sample that isn't exactly zero; a silent track is read to its end.
bool OfflineEchoAudio::containsReferenceActivity(const Source& system, std::stop_token stop) {
    Reader reader(system);
    const int64_t total = reader.totalFrames();
    if (total < 1) return false;
    for (int64_t b = 0; b < total; b += blockFrames) {
        platform::throwIfCancelled(stop);
        const int64_t length = std::min(blockFrames, total - b);
        for (int64_t p = 0; p < length; p += kHop) {
            auto piece = reader.read(b + p, std::min(kHop, length - p));
            for (float v : piece)
                if (v != 0.0f) return true;
        }
    }
    return false;
}

std::string OfflineEchoAudio::folderName(const Source& microphone, const Source& system) {
    // The processor label and model digest are part of the key, so audio made with another model
    // or processing version gets a folder of its own. Swapping the two sources also changes the
    // name.
    std::string key = std::string(processorLabel) + "\n" + std::string(LocalVQEAssets::expectedModelDigest) + "\n" +
                      sourceLine(microphone) + "\n" + sourceLine(system);
    return std::string(folderPrefix) + platform::Sha256::hex(key).substr(0, 20);
}

OfflineEchoAudio::Result OfflineEchoAudio::prepare(const Source& microphone, const Source& system,
                                                   const fs::path& sessionDir, const CancellerFactory& cancellerFactory,
                                                   const Progress& progress, std::stop_token stop) {
    // Sources are opened, scanned and named before the folder is touched, so an invalid one fails
    // without creating a folder or deleting audio from an earlier run.
    Reader micReader(microphone);
    Reader systemReader(system);
    const bool hasReferenceActivity = containsReferenceActivity(system, stop);
    const fs::path folder = sessionDir / folderName(microphone, system);
    platform::createDirectories(folder, platform::privateFolderMode);

    // The longer track sets the length; the reader of the shorter one fills the rest with silence.
    Result result{folder, std::max(micReader.totalFrames(), systemReader.totalFrames())};
    result.removeAudio();
    try {
        writeTracks(micReader, systemReader, hasReferenceActivity, result, cancellerFactory, progress, stop);
    } catch (...) {
        // Reached for cancellation as well. The writers inside writeTracks are already destroyed
        // by unwinding when their files are removed.
        result.removeAudio();
        throw;
    }
    for (const char* name : {"mic.caf", "system.caf"}) {
        int64_t length = 0;
        try {
            length = platform::AudioFile::open(folder / name)->frames();
        } catch (...) {
            result.removeAudio();
            throw;
        }
        // The count must match exactly, which also catches a canceller that returned fewer hops
        // than it was given.
        if (length != result.frames) {
            result.removeAudio();
            throw ProcessingError(Kind::truncated);
        }
    }
    return result;
}

std::optional<OfflineEchoAudio::Result> OfflineEchoAudio::prepareOrSkip(const Source& microphone, const Source& system,
                                                                        const OurMeeting& meeting,
                                                                        const CancellerFactory& cancellerFactory,
                                                                        const Progress& progress, std::stop_token stop) {
    try {
        return prepare(microphone, system, meeting.reachedThrough(), cancellerFactory, progress, stop);
    } catch (const platform::CancelledError&) {
        // This handler has to stay ahead of the general one, or a cancelled run could be logged as
        // skipped and transcription would go on.
        throw;
    } catch (const std::exception& e) {
        appendSessionLog(std::string("echo cancellation skipped — ") + e.what() + "; transcribing the tracks as recorded",
                         meeting);
        return std::nullopt;
    }
}

}  // namespace scribwell
