/*
 * Measures audio files for the cloud engines and handles their scratch files and progress lines.
 * Both duration functions divide the frame count by the sample rate in one shared helper and
 * differ in what failure becomes, an exception or 0.
 */
#include "scribwell/core/Cloud/CloudAudio.h"

#include <cmath>
#include <system_error>
#include <vector>

#include "platform/fs/PrivateTemp.h"
#include "platform/fs/StandardError.h"
#include "platform/media/AudioFile.h"

namespace scribwell {
namespace {

double measure(const std::filesystem::path& file) {
    auto audio = platform::AudioFile::open(file);
    const double rate = audio->sampleRate();
    // The negated test also catches a NaN rate, which "rate <= 0" would let through.
    if (!(rate > 0)) return 0;
    int64_t frames = audio->frames();
    if (frames <= 0) {
        // A compressed file that declares no length: count by decoding.
        const int channels = std::max(audio->channels(), 1);
        std::vector<float> buffer(static_cast<size_t>(4096) * channels);
        frames = 0;
        while (int64_t got = audio->read(buffer.data(), 4096)) frames += got;
    }
    // For example, 480000 frames at 48000 Hz give 10 seconds.
    return static_cast<double>(frames) / rate;
}

}  // namespace

double CloudAudio::duration(const std::filesystem::path& file) {
    double seconds = 0;
    try {
        seconds = measure(file);
    } catch (const platform::MediaError&) {
        // Only media errors are translated here; anything else measure throws reaches the caller
        // unchanged.
        throw CorruptAudioFile(file);
    }
    if (!std::isfinite(seconds) || seconds <= 0) throw CorruptAudioFile(file);
    return seconds;
}

double CloudAudio::durationOrZero(const std::filesystem::path& file) {
    try {
        const double seconds = measure(file);
        return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int CloudAudio::channelCount(const std::filesystem::path& file) { return platform::AudioFile::open(file)->channels(); }

void ScratchFile::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload reports failure without throwing, which the destructor relies on.
    std::filesystem::remove(path_, ec);
    // Forgetting the path makes a second call do nothing, so the destructor can follow an explicit
    // remove.
    path_.clear();
}

std::filesystem::path ScratchFile::create(const std::string& prefix, const std::string& suffix) {
    return platform::PrivateTemp::createFile(prefix, suffix);
}

void cloudProgressLine(const std::string& service, const std::string& text) {
    const std::string line = service + ": " + text + "\n";
    platform::writeStandardError(line);
}

}  // namespace scribwell
