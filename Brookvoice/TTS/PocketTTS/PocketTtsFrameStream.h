#pragma once
// A stream of PocketTTS audio frames produced by one worker thread. The
// buffer is unbounded: the worker never waits for the reader. Destroying the
// stream, or `cancel`, stops the worker (at most the frame in progress is
// still made) and waits for it.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "Brookvoice/TTS/PocketTTS/PocketTtsSynthesizer.h"

namespace brookvoice {

// The producer and reader ends of a frame sequence.
class PocketTtsFrameChannel {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;

    // Dropped after the end.
    void yield(Frame frame);
    void finish();
    void fail(std::exception_ptr error);
    // Blocks for the next frame; nothing at the normal end; rethrows the error
    // the sequence ended with (once all earlier frames were read).
    std::optional<Frame> next();
    bool hasEnded() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    bool ended_ = false;
    std::exception_ptr error_;
};

class PocketTtsFrameStream {
public:
    using Frame = PocketTtsSynthesizer::AudioFrame;
    using Body = std::function<void(std::stop_token, PocketTtsFrameChannel&)>;

    // Starts `body` on a worker thread; it ends the channel itself (a thrown
    // error ends it with that error).
    explicit PocketTtsFrameStream(Body body);
    // A stream over a channel that someone else feeds; `onCancel` stops them.
    PocketTtsFrameStream(std::shared_ptr<PocketTtsFrameChannel> channel, std::function<void()> onCancel);
    ~PocketTtsFrameStream();
    PocketTtsFrameStream(const PocketTtsFrameStream&) = delete;
    PocketTtsFrameStream& operator=(const PocketTtsFrameStream&) = delete;

    std::optional<Frame> next();
    void cancel();

private:
    std::shared_ptr<PocketTtsFrameChannel> channel_;
    std::function<void()> onCancel_;
    std::jthread worker_;
};

}  // namespace brookvoice
