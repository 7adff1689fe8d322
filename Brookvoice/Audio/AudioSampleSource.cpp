/*
 * Serves windows of float samples from an array, a caller's memory or a mapped raw file, all
 * through one clamped copy. The factory makes the mapped kind: it pulls mono samples at the target
 * rate from a streaming converter, writes them as bare floats to a temporary file, flushes and
 * closes that file, and only then maps it. A finished source leaves its file on disk until
 * cleanup() is called; when a standard exception stops the work, the factory closes the handle and
 * removes the file itself.
 */
#include "Brookvoice/Audio/AudioSampleSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileModes.h"
#include "platform/fs/PrivateTemp.h"
#include "platform/media/AudioFile.h"
#include "platform/media/MonoAudioStream.h"

namespace brookvoice {
namespace fs = std::filesystem;

namespace {

// Clamps the window to the samples that exist. With 100 samples, offset 95 and count 10 copies 5
// and leaves the other 5 places of the destination as they were. Offset -5 with count 10 copies
// samples 0 to 9: the start moves to 0 but the count isn't shortened.
void copyWindow(const float* samples, int64_t total, float* destination, int64_t offset, int64_t count) {
    if (count < 1 || total < 1) return;
    const int64_t start = std::max<int64_t>(offset, 0);
    // Must come before the subtraction below, which could otherwise go negative and become a huge
    // size_t in the copy.
    if (offset >= total) return;
    const int64_t n = std::min(count, total - start);
    // A destination that already is the window needs no copy; memmove also copes with a partial
    // overlap, where memcpy would be undefined.
    if (destination == samples + start) return;
    std::memmove(destination, samples + start, static_cast<size_t>(n) * sizeof(float));
}

std::string upperUuid() {
    std::random_device device;
    std::uniform_int_distribution<int> byte(0, 255);
    unsigned char b[16];
    for (auto& v : b) v = static_cast<unsigned char>(byte(device));
    // Marks the bytes as a random (version 4) UUID of the standard variant: a byte 6 of 0xAB
    // becomes 0x4B, a byte 8 of 0xFF becomes 0xBF.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    copyWindow(samples.data(), sampleCount(), destination, offset, count);
}

void AudioSampleView::copySamples(float* destination, int64_t offset, int64_t count) const {
    copyWindow(samples_, count_, destination, offset, count);
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(const fs::path& fileURL) : fileURL_(fileURL) {
    try {
        mapping_ = std::make_shared<const platform::ReadOnlyMapping>(fileURL);
    } catch (const platform::FileError& e) {
        throw AudioSourceError::processingFailed("Streaming audio source creation failed: " +
                                                 std::string(std::strerror(e.errorNumber())));
    }
    // Counts whole floats only: a file of 10 bytes gives 2 samples, and the last 2 bytes are never
    // copied out.
    sampleCount_ = static_cast<int64_t>(mapping_->size()) / floatStride;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, int64_t offset, int64_t count) const {
    copyWindow(static_cast<const float*>(mapping_->data()), sampleCount_, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ec;
    fs::remove(fileURL_, ec);
}

AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& label, int64_t requestedFrames) {
    std::string lower = label;
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return processingFailed("Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

AudioSourceFactory::Made AudioSourceFactory::makeDiskBackedSource(const fs::path& url, int64_t targetSampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    fs::path temporary;
    int fd = -1;
    // Setting fd to -1 makes a second call do nothing, so the handlers can call this whether the
    // file was never opened, is open or was closed already.
    auto closeHandle = [&] {
        if (fd >= 0) ::close(fd);
        fd = -1;
    };
    try {
        auto file = platform::AudioFile::open(url);
        // Both values are read now because the file is moved into the stream below, while the
        // error text and the log line still need them.
        const double inputRate = file->sampleRate();
        const int inputChannels = file->channels();

        temporary = platform::PrivateTemp::directory() / ("brookvoice-streaming-" + upperUuid() + ".raw");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, platform::privateFileMode);
        if (fd < 0) throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + temporary.string());

        std::unique_ptr<platform::MonoAudioStream> stream;
        const int64_t inputFrames = 16384;
        // Output frames for one block of input, rounded up: from 48000 Hz to 16000 Hz, 16384 / 3 =
        // 5461.3 gives 5462.
        const double outputCapacity = std::ceil(static_cast<double>(targetSampleRate) * inputFrames / inputRate);
        if (outputCapacity > std::numeric_limits<uint32_t>::max())
            throw AudioSourceError::failedToAllocateBuffer("Output", static_cast<int64_t>(outputCapacity));
        try {
            // Every channel mixed, as the converter mixes them.
            stream = std::make_unique<platform::MonoAudioStream>(std::move(file), static_cast<double>(targetSampleRate),
                                                                 platform::MonoAudioStream::averageChannels, std::nullopt,
                                                                 inputFrames);
        } catch (const platform::MediaError& e) {
            std::ostringstream format;
            format << inputRate << " Hz, " << inputChannels << " ch, float32";
            throw AudioSourceError::processingFailed("Unsupported audio format " + format.str() +
                                                     "; failed to create converter");
        }
        {
            std::ostringstream line;
            line << "Streaming conversion " << inputRate << "Hz×" << inputChannels << "ch → "
                 << static_cast<double>(targetSampleRate) << "Hz×1ch";
            logger_.debug(line.str());
        }

        int64_t written = 0;
        try {
            // One buffer serves every read. It holds at least 1024 samples, even where the rates
            // ask for fewer: 192000 Hz to 8000 Hz needs only 683.
            std::vector<float> output(static_cast<size_t>(std::max<double>(outputCapacity, 1024)));
            while (true) {
                int64_t n;
                try {
                    n = stream->read(output.data(), static_cast<int64_t>(output.size()));
                } catch (const platform::MediaError& e) {
                    throw AudioSourceError::processingFailed(std::string("Failed while reading audio: ") + e.what());
                }
                if (n <= 0) break;
                const char* bytes = reinterpret_cast<const char*>(output.data());
                size_t left = static_cast<size_t>(n) * sizeof(float);
                // write may take fewer bytes than offered, so the loop advances by what it took.
                // After EINTR nothing was taken, and the same bytes are offered again.
                while (left > 0) {
                    ssize_t w = ::write(fd, bytes, left);
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        throw AudioSourceError::processingFailed("Streaming audio source creation failed: " + errnoText());
                    }
                    bytes += w;
                    left -= static_cast<size_t>(w);
                }
                written += n;
            }
        } catch (const std::exception& e) {
            // Logged and rethrown with its type unchanged, so the outer handlers can still tell an
            // AudioSourceError from the rest.
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
            throw;
        }
        // The handle is closed whether or not the flush worked.
        const int synced = ::fsync(fd);
        // Saved because close may overwrite errno; if both calls fail, the flush error is the one
        // reported.
        const int syncErrno = errno;
        const int closed = ::close(fd);
        // The number may soon belong to another open file, so the handlers below must not close it
        // again.
        fd = -1;
        if (synced != 0 || closed != 0) {
            if (synced != 0) errno = syncErrno;
            throw AudioSourceError::processingFailed("Streaming audio source creation failed: " + errnoText());
        }
        std::error_code ec;
        if (auto size = fs::file_size(temporary, ec); !ec)
            logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source(temporary);
        // The mapped size decides what the source reports; a difference from the tracked count is
        // only logged.
        if (source.sampleCount() != written)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return {std::move(source), duration};
    } catch (const AudioSourceError&) {
        // This handler must stand before the general one, which would also match and would wrap
        // the finished message a second time.
        closeHandle();
        std::error_code ec;
        if (!temporary.empty()) fs::remove(temporary, ec);
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions become an AudioSourceError here, so callers have one type to
        // catch.
        closeHandle();
        std::error_code ec;
        if (!temporary.empty()) fs::remove(temporary, ec);
        const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

}  // namespace brookvoice
