#include "scribwell/core/Import/MediaNormalizer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Tasks.h"
#include "platform/fs/OpenFolder.h"
#include "platform/media/AudioFile.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MediaInfo.h"
#include "platform/media/MonoAudioStream.h"

namespace scribwell {
namespace fs = std::filesystem;

namespace {

// A decoding failure, kept apart from the encoder's so each names its file.
struct ReadFailure {
    std::string text;
};

// Decodes on a thread of its own a few blocks ahead of the encoder, so the
// two overlap; memory stays at `depth` blocks whatever the file's length.
class Prefetch {
public:
    using Reader = std::function<int64_t(float*, int64_t)>;

    Prefetch(Reader read, int64_t blockSamples, size_t depth = 4) : read_(std::move(read)), blockSamples_(blockSamples) {
        blocks_.resize(depth);
        for (size_t i = 0; i < depth; ++i) {
            blocks_[i].resize(static_cast<size_t>(blockSamples));
            free_.push_back(i);
        }
        worker_ = platform::spawn([this](std::stop_token stop) { produce(stop); });
    }

    ~Prefetch() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
    }

    // The next block of samples; empty at the end. Throws ReadFailure.
    std::pair<const float*, int64_t> next() {
        std::unique_lock lock(mutex_);
        if (held_) {
            free_.push_back(*held_);
            held_.reset();
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !filled_.empty() || ended_; });
        if (filled_.empty()) {
            if (failure_) throw ReadFailure{*failure_};
            return {nullptr, 0};
        }
        auto [index, count] = filled_.front();
        filled_.pop_front();
        held_ = index;
        return {blocks_[index].data(), count};
    }

private:
    void produce(std::stop_token) {
        while (true) {
            size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !free_.empty() || quit_; });
                if (quit_) return;
                index = free_.front();
                free_.pop_front();
            }
            int64_t got = 0;
            std::optional<std::string> failure;
            try {
                got = read_(blocks_[index].data(), blockSamples_);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            std::lock_guard lock(mutex_);
            if (failure || got <= 0) {
                failure_ = failure;
                ended_ = true;
                changed_.notify_all();
                return;
            }
            filled_.emplace_back(index, got);
            changed_.notify_all();
        }
    }

    Reader read_;
    int64_t blockSamples_;
    std::vector<std::vector<float>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> free_;
    std::deque<std::pair<size_t, int64_t>> filled_;
    std::optional<size_t> held_;
    std::optional<std::string> failure_;
    bool ended_ = false;
    bool quit_ = false;
    std::jthread worker_;  // last: joined before the rest goes
};

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Streams `read` (mono samples, one second per block) into an AAC file.
// `fraction` turns the frames written so far into progress. Any failure or
// cancellation deletes the output, and so does a source that yields nothing.
void encode(const Prefetch::Reader& read, double rate, const fs::path& source, const fs::path& output,
            const std::function<double(int64_t)>& fraction, const MediaNormalizing::Progress& progress,
            const std::stop_token& stop) {
    std::unique_ptr<platform::AudioFileWriter> writer;
    try {
        removeQuietly(output);
        try {
            writer = platform::AudioFileWriter::create(output, platform::AudioFileWriter::Format::aac, rate, 1);
        } catch (const std::exception& e) {
            throw NormalizationError::unwritable(output, e.what());
        }
        if (progress) progress(0);
        const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(rate));
        int64_t written = 0;
        {
            Prefetch prefetch(read, block);
            while (true) {
                platform::throwIfCancelled(stop);
                std::pair<const float*, int64_t> chunk;
                try {
                    chunk = prefetch.next();
                } catch (const ReadFailure& failure) {
                    throw NormalizationError::unreadable(source, failure.text);
                }
                if (chunk.second == 0) break;
                try {
                    writer->write(chunk.first, chunk.second);
                } catch (const std::exception& e) {
                    throw NormalizationError::unwritable(output, e.what());
                }
                written += chunk.second;
                if (progress) progress(std::clamp(fraction(written), 0.0, 1.0));
            }
        }
        platform::throwIfCancelled(stop);
        if (written == 0) throw NormalizationError::invalidDuration(source);
        try {
            writer->close();
        } catch (const std::exception& e) {
            throw NormalizationError::unwritable(output, e.what());
        }
        writer.reset();
    } catch (...) {
        writer.reset();
        removeQuietly(output);
        throw;
    }
    if (progress) progress(1);
}

// The audio a finished conversion decoded from `file`, and whether the file
// ended well before the length it declares.
MediaNormalizing::Normalized decoded(const platform::AudioFile& file) {
    const double rate = file.sampleRate();
    MediaNormalizing::Normalized out;
    out.duration = static_cast<double>(file.position()) / rate;
    if (file.frames() > 0 && file.lengthIsDeclared()) {
        const double declared = static_cast<double>(file.frames()) / rate;
        if (declared - out.duration > MediaNormalizer::shortfallTolerance) out.declaredDuration = declared;
    }
    return out;
}

// The source opened once, beneath the folder it was picked from, for the
// media layer to read: a link out of that folder, or a pipe or device put
// under its name after it was picked, is never handed to the decoder.
platform::OpenFile openSource(const fs::path& file) {
    platform::OpenFile source = platform::openBeneath(file.parent_path(), file.filename().string(), SIZE_MAX);
    if (!source)
        throw NormalizationError::unreadable(file, source.errorNumber() == ENOENT ? "no such file" : source.reason());
    return source;
}

bool isAacRate(double rate) {
    return std::find(MediaNormalizer::aacSampleRates.begin(), MediaNormalizer::aacSampleRates.end(), rate) !=
           MediaNormalizer::aacSampleRates.end();
}

}  // namespace

int MediaNormalizer::targetRate(double rate) {
    for (int candidate : aacSampleRates)
        if (candidate >= rate) return candidate;
    return aacSampleRates.back();
}

MediaNormalizer::Probe MediaNormalizer::probe(const fs::path& file) {
    const platform::OpenFile source = openSource(file);
    platform::MediaInfo info;
    try {
        info = platform::inspectMedia(source, file);
    } catch (const std::exception& e) {
        throw NormalizationError::unreadable(file, e.what());
    }
    if (info.audioStreams == 0) throw NormalizationError::noAudioTrack(file);
    if (!std::isfinite(info.duration) || info.duration <= 0) throw NormalizationError::invalidDuration(file);
    return Probe{info.duration, static_cast<int64_t>(source.size())};
}

MediaNormalizing::Normalized MediaNormalizer::normalize(const fs::path& source, const fs::path& output,
                                                       const Progress& progress, std::stop_token stop) {
    const platform::OpenFile opened = openSource(source);
    // The direct path: a mono file already at an AAC rate keeps its rate.
    std::unique_ptr<platform::AudioFile> file;
    try {
        file = platform::AudioFile::open(opened, source, platform::AudioFile::Stream::first);
    } catch (const std::exception&) {
    }
    if (file && file->frames() > 0 && file->channels() == 1 && isAacRate(file->sampleRate())) {
        auto* reader = file.get();
        const double frames = static_cast<double>(reader->frames());
        encode([reader](float* out, int64_t count) { return reader->read(out, count); }, reader->sampleRate(), source,
               output, [frames](int64_t written) { return static_cast<double>(written) / frames; }, progress, stop);
        return decoded(*reader);
    }
    file.reset();

    // The track path: the first audio track mixed to mono and resampled.
    platform::MediaInfo info;
    try {
        info = platform::inspectMedia(opened, source);
    } catch (const std::exception& e) {
        throw NormalizationError::unreadable(source, e.what());
    }
    if (info.audioStreams == 0) throw NormalizationError::noAudioTrack(source);
    const double duration = info.duration;
    if (!std::isfinite(duration) || duration <= 0) throw NormalizationError::invalidDuration(source);
    try {
        file = platform::AudioFile::open(opened, source, platform::AudioFile::Stream::first);
    } catch (const std::exception& e) {
        throw NormalizationError::unreadable(source, e.what());
    }
    const int rate = targetRate(file->sampleRate() > 0 ? file->sampleRate() : 48000);
    std::unique_ptr<platform::MonoAudioStream> stream;
    try {
        stream = std::make_unique<platform::MonoAudioStream>(std::move(file), rate, platform::MonoAudioStream::averageChannels);
    } catch (const std::exception& e) {
        throw NormalizationError::unreadable(source, e.what());
    }
    auto* mono = stream.get();
    encode([mono](float* out, int64_t count) { return mono->read(out, count); }, rate, source, output,
           [rate, duration](int64_t written) { return static_cast<double>(written) / rate / duration; }, progress, stop);
    return decoded(mono->file());
}

}  // namespace scribwell
