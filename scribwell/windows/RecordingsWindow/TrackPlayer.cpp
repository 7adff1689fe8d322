#include "scribwell/windows/RecordingsWindow/TrackPlayer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio/PulseConnection.h"
#include "platform/audio/PulsePlayStream.h"
#include "platform/dispatch/DetachedWork.h"
#include "platform/media/AudioFile.h"
#include "platform/text/PrintableText.h"
#include "scribwell/core/Support/InterfaceLanguage.h"

#include <sonic.h>

namespace scribwell {

namespace {
struct StretchEnd {
    void operator()(sonicStreamStruct* stretch) const { sonicDestroyStream(stretch); }
};
// Changes the pace of the sound and keeps its pitch.
using Stretch = std::unique_ptr<sonicStreamStruct, StretchEnd>;

std::string number(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    return std::string(text, end);
}

// Refuses a file whose header declares a rate or a channel count no
// recording has: nothing is sized from such a header.
void checkDeclared(const platform::AudioFile& audio, const std::filesystem::path& file) {
    const std::string name = platform::PrintableText::name(file.filename().string());
    const double rate = audio.sampleRate();
    if (!(rate >= TrackPlayer::lowestRate && rate <= TrackPlayer::highestRate))
        throw TrackPlayer::Refused(localised(
            "Can't play “" + name + "”: it declares a rate of " + number(rate) + " Hz, which no recording has.",
            "Не удаётся воспроизвести «" + name + "»: в нём указана частота " + number(rate) +
                " Гц, а у записей такой не бывает."));
    const int channels = audio.channels();
    if (channels < 1 || channels > TrackPlayer::mostChannels)
        throw TrackPlayer::Refused(localised(
            "Can't play “" + name + "”: it declares " + std::to_string(channels) +
                " channels, and up to " + std::to_string(TrackPlayer::mostChannels) + " can be played.",
            "Не удаётся воспроизвести «" + name + "»: в нём указано каналов: " + std::to_string(channels) +
                ", а воспроизвести можно не больше " + std::to_string(TrackPlayer::mostChannels) + "."));
}
}  // namespace

// The decoded audio between the decoding thread and the stream, and what
// the decoding thread is asked to do. Shared with that thread, which may
// outlive the player by the read it is in.
struct TrackPlayer::Feed {
    static constexpr int64_t blockFrames = 4096;

    std::unique_ptr<platform::AudioFile> file;  // the decoding thread's alone
    int channels = 1;
    double rate = 0;
    size_t aheadFrames = 0;  // decoded ahead at most

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<float> queued;  // interleaved, at the pace, from `head` on
    size_t head = 0;
    bool ended = false;    // the file has no more
    std::string broken;    // why the file could not be read on
    std::optional<int64_t> seekTo;
    uint64_t generation = 0;  // a new place: what was being decoded is not wanted
    // Where the stream's sound begins in the file since the last move, at
    // which pace it plays from there, and the frame the file ended at.
    int64_t startFrame = 0;
    double speed = 1.0;
    std::optional<int64_t> endFrame;
    bool starved = false;     // the stream found nothing and waits for `more`
    bool stop = false;
    std::shared_ptr<platform::PulsePlayStream> stream;

    size_t queuedFrames() const { return (queued.size() - head) / static_cast<size_t>(channels); }

    // The decoding thread.
    void decode() {
        std::vector<float> block(static_cast<size_t>(blockFrames * channels));
        std::vector<float> paced;
        Stretch stretch;
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || seekTo || (!ended && queuedFrames() < aheadFrames); });
            if (stop) break;
            const auto seek = std::exchange(seekTo, std::nullopt);
            const uint64_t asked = generation;
            const double pace = speed;
            lock.unlock();
            int64_t got = 0, made = 0;
            std::optional<int64_t> endedAt;
            std::string error;
            try {
                if (seek) {
                    file->seek(*seek);
                    // What the stretch still holds is from the old place.
                    stretch.reset();
                }
                if (!stretch) {
                    stretch.reset(sonicCreateStream(static_cast<int>(rate), channels));
                    if (!stretch) throw std::runtime_error("out of memory");
                    sonicSetSpeed(stretch.get(), static_cast<float>(pace));
                }
                got = file->read(block.data(), blockFrames);
                const int fed = got > 0 ? sonicWriteFloatToStream(stretch.get(), block.data(), static_cast<int>(got))
                                        : sonicFlushStream(stretch.get());
                if (!fed) throw std::runtime_error("out of memory");
                const int available = sonicSamplesAvailable(stretch.get());
                paced.resize(static_cast<size_t>(std::max(available, 0) * channels));
                if (available > 0) made = sonicReadFloatFromStream(stretch.get(), paced.data(), available);
                if (got == 0) {
                    endedAt = file->position();
                    stretch.reset();
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
            lock.lock();
            if (stop) break;
            if (asked != generation) continue;  // moved meanwhile
            if (made > 0) queued.insert(queued.end(), paced.begin(), paced.begin() + made * channels);
            if (!error.empty()) {
                broken = error;
                ended = true;
            } else if (got == 0) {
                ended = true;
                endFrame = endedAt;
            }
            if (std::exchange(starved, false)) {
                // Told without the lock: the stream's loop takes this one.
                auto waiting = stream;
                lock.unlock();
                if (waiting) waiting->more();
                lock.lock();
            }
        }
    }

    // The stream's source, on the connection's event thread.
    size_t give(float* out, size_t frames) {
        std::lock_guard lock(mutex);
        const size_t have = queuedFrames();
        if (have == 0) {
            if (!broken.empty()) throw std::runtime_error(broken);
            if (ended) return platform::PulsePlayStream::endOfSound;
            starved = true;
            return 0;
        }
        const size_t taken = std::min(have, frames);
        std::copy_n(queued.begin() + static_cast<std::ptrdiff_t>(head), taken * channels, out);
        head += taken * channels;
        if (head * 2 > queued.size()) {
            queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        wake.notify_all();
        return taken;
    }

    // Forgets what was decoded and decodes from `frame` on at `pace`.
    void moveTo(int64_t frame, double pace) {
        std::lock_guard lock(mutex);
        queued.clear();
        head = 0;
        ended = false;
        broken.clear();
        starved = false;
        seekTo = frame;
        startFrame = frame;
        speed = pace;
        endFrame.reset();
        ++generation;
        wake.notify_all();
    }
};

TrackPlayer::TrackPlayer(const std::filesystem::path& file, EventHandler onEvent)
    : feed_(std::make_shared<Feed>()), onEvent_(std::move(onEvent)) {
    feed_->file = platform::AudioFile::open(file);
    checkDeclared(*feed_->file, file);
    feed_->channels = feed_->file->channels();
    feed_->rate = feed_->file->sampleRate();
    // Half a second ahead at the fastest pace, within the bound in bytes
    // (a file of many channels at a high rate gets less time ahead).
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(feed_->channels);
    feed_->aheadFrames = std::min(static_cast<size_t>(feed_->rate) + static_cast<size_t>(Feed::blockFrames),
                                  std::max(aheadBytes / frameBytes, static_cast<size_t>(Feed::blockFrames)));
    // Counted while it runs, so the end of the process waits for it (within
    // its bound), and asked to stop then.
    platform::DetachedWork::start([feed = feed_](std::stop_token stop) {
        std::stop_callback onStop(stop, [&feed] {
            std::lock_guard lock(feed->mutex);
            feed->stop = true;
            feed->wake.notify_all();
        });
        feed->decode();
    });
}

// Who hears a stream's word: the player's handler until the player lets go
// of that stream. Shared with the stream's event thread.
struct TrackPlayer::Listener {
    std::mutex mutex;
    EventHandler handler;  // none once the stream is let go of

    void silence() {
        std::lock_guard lock(mutex);
        handler = nullptr;
    }
};

namespace {
// Ends a stream on a worker of its own: the sound server may take seconds to
// confirm it, and nobody waits for that. The end of the process waits for
// the worker, within its bound.
void closeAside(std::shared_ptr<platform::PulsePlayStream> stream) {
    if (!stream) return;
    platform::DetachedWork::start([stream = std::move(stream)]() mutable {
        stream->close();
        stream.reset();
    });
}
}  // namespace

TrackPlayer::~TrackPlayer() {
    // No handler runs from here on.
    if (listener_) listener_->silence();
    {
        std::lock_guard lock(feed_->mutex);
        feed_->stop = true;
        feed_->stream.reset();
        feed_->wake.notify_all();
    }
    // The stream and the decoding thread end by themselves, with what they
    // share: nothing here waits for either.
    closeAside(std::move(stream_));
}

bool TrackPlayer::play() {
    playFailure_.clear();
    // The server ended it (it went away, or the program's connection was
    // made anew): a new stream plays from where the file stands.
    dropFailedStream();
    if (!stream_) {
        platform::PulsePlayStream::Options options;
        // The pace is the stretch's: the stream plays at the file's rate.
        options.rate = static_cast<uint32_t>(std::lround(feed_->rate));
        options.channels = static_cast<uint32_t>(feed_->channels);
        options.name = "meeting playback";
        auto listener = std::make_shared<Listener>();
        listener->handler = onEvent_;
        try {
            std::weak_ptr<Feed> weak = feed_;
            stream_ = platform::PulsePlayStream::open(
                platform::PulseConnection::sharedOrThrow(), options,
                [weak](float* out, size_t frames) -> size_t {
                    auto feed = weak.lock();
                    return feed ? feed->give(out, frames) : platform::PulsePlayStream::endOfSound;
                },
                [listener, weak](platform::PulsePlayStream::Event event) {
                    bool unreadable = false;
                    if (auto feed = weak.lock()) {
                        std::lock_guard lock(feed->mutex);
                        unreadable = !feed->broken.empty();
                    }
                    std::lock_guard lock(listener->mutex);
                    if (!listener->handler) return;
                    if (event == platform::PulsePlayStream::Event::ended) return listener->handler(Event::ended);
                    listener->handler(unreadable ? Event::unreadable : Event::silenced);
                });
        } catch (const std::exception& e) {
            playFailure_ = localised(
                std::string("Can't play: the sound server isn't answering (") + e.what() +
                    "). Press Play again once it's running.",
                std::string("Не удаётся воспроизвести: звуковой сервер не отвечает (") + e.what() +
                    "). Нажмите «Слушать» ещё раз, когда он заработает.");
            return false;
        }
        listener_ = std::move(listener);
        {
            std::lock_guard lock(feed_->mutex);
            feed_->stream = stream_;
        }
        // It may have asked before the decoding thread could tell it.
        stream_->more();
    }
    stream_->play();
    return true;
}

std::string TrackPlayer::unreadable() const {
    std::lock_guard lock(feed_->mutex);
    return feed_->broken;
}

void TrackPlayer::pause() {
    if (stream_) stream_->pause();
}

bool TrackPlayer::isPlaying() const { return stream_ && stream_->isPlaying(); }

void TrackPlayer::dropFailedStream() {
    if (!stream_ || !stream_->hasFailed()) return;
    // Where it was heard up to is where a new one goes on from.
    const int64_t frame = std::llround(position() * feed_->rate);
    if (listener_) listener_->silence();
    listener_.reset();
    {
        std::lock_guard lock(feed_->mutex);
        feed_->stream.reset();
    }
    closeAside(std::move(stream_));
    feed_->moveTo(frame, rate_);
}

void TrackPlayer::setPosition(double seconds) {
    const int64_t frame = std::max<int64_t>(0, std::llround(seconds * feed_->rate));
    if (stream_ && stream_->restart([&] { feed_->moveTo(frame, rate_); })) return;
    dropFailedStream();
    feed_->moveTo(frame, rate_);
}

double TrackPlayer::position() const {
    int64_t start = 0;
    double speed = 1;
    std::optional<int64_t> end;
    {
        std::lock_guard lock(feed_->mutex);
        start = feed_->startFrame;
        speed = feed_->speed;
        end = feed_->endFrame;
    }
    double frame = static_cast<double>(start);
    // Each frame heard stands for `speed` frames of the file.
    if (stream_) frame += static_cast<double>(stream_->heardFrames()) * speed;
    if (end) frame = std::min(frame, static_cast<double>(*end));
    return feed_->rate > 0 ? frame / feed_->rate : 0.0;
}

void TrackPlayer::setRate(double rate) {
    if (rate == rate_) return;
    const double now = position();
    rate_ = rate;
    // What was decoded ahead is at the old pace: it goes on from what was
    // heard at the new one.
    setPosition(now);
}

}  // namespace scribwell
