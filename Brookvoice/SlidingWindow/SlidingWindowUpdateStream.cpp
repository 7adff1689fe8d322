/*
 * Passes updates from a recogniser to its readers through a queue guarded by one mutex. The
 * feeding end queues with yield and ends with finish; next takes from the front, so copies of a
 * stream share the updates out between them rather than each seeing all.
 */
#include "Brookvoice/SlidingWindow/SlidingWindowUpdateStream.h"

#include "platform/dispatch/Tasks.h"

namespace brookvoice {

bool SlidingWindowUpdateStream::Channel::yield(SlidingWindowTranscriptionUpdate update) {
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock that guards the queue, so nothing is queued after finish().
        if (finished_) return false;
        updates_.push_back(std::move(update));
    }
    wake_.notify_all();
    return true;
}

void SlidingWindowUpdateStream::Channel::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
}

bool SlidingWindowUpdateStream::Channel::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

SlidingWindowUpdateStream::SlidingWindowUpdateStream(std::shared_ptr<Channel> channel,
                                                     std::function<void()> onTermination)
    : reader_(std::make_shared<Reader>(std::move(channel), std::move(onTermination))) {}

SlidingWindowUpdateStream::Reader::~Reader() {
    // Nothing is fed to a stream nobody reads any more.
    if (channel) channel->finish();
    // Called after the channel is finished and with its mutex released.
    if (onTermination) onTermination();
}

std::optional<SlidingWindowTranscriptionUpdate> SlidingWindowUpdateStream::next(std::stop_token stop) {
    Channel& channel = *reader_->channel;
    std::unique_lock lock(channel.mutex_);
    channel.wake_.wait(lock, stop, [&] { return !channel.updates_.empty() || channel.finished_; });
    // Queued updates come before the end and before cancellation: with two queued and finish()
    // called, two calls return them and the third returns nothing.
    if (!channel.updates_.empty()) {
        auto update = std::move(channel.updates_.front());
        channel.updates_.pop_front();
        return update;
    }
    if (channel.finished_) return std::nullopt;
    throw platform::CancelledError();
}

}  // namespace brookvoice
