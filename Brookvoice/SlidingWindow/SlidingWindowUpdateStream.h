#pragma once
// The reading end of a sliding-window recogniser's per-window updates. It
// buffers without limit, so no update is lost while nobody reads; `next`
// blocks until an update comes or the stream ends. Copies read the same
// stream; when the last copy goes away the recogniser stops feeding it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Brookvoice/SlidingWindow/SlidingWindowTranscriptionUpdate.h"

namespace brookvoice {

class SlidingWindowUpdateStream {
public:
    // The feeding end, held by the recogniser.
    class Channel {
    public:
        // False once the stream has ended or its reader has gone.
        bool yield(SlidingWindowTranscriptionUpdate update);
        void finish();
        bool isFinished() const;

    private:
        friend class SlidingWindowUpdateStream;
        mutable std::mutex mutex_;
        std::condition_variable_any wake_;
        std::deque<SlidingWindowTranscriptionUpdate> updates_;
        bool finished_ = false;
    };

    // A stream over `channel`; `onTermination` runs once, when the last copy
    // of the stream is destroyed.
    SlidingWindowUpdateStream(std::shared_ptr<Channel> channel, std::function<void()> onTermination);

    // The next update; nothing once the stream has ended and every update
    // before the end has been read. Throws platform::CancelledError when
    // `stop` is requested while waiting.
    std::optional<SlidingWindowTranscriptionUpdate> next(std::stop_token stop = {});

private:
    struct Reader {
        Reader(std::shared_ptr<Channel> channel, std::function<void()> onTermination)
            : channel(std::move(channel)), onTermination(std::move(onTermination)) {}
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        std::shared_ptr<Channel> channel;
        std::function<void()> onTermination;
    };
    std::shared_ptr<Reader> reader_;
};

}  // namespace brookvoice
