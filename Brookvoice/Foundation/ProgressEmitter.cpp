/*
 * Carries progress values from a producer to a blocking reader through a queue that both sides
 * share. The emitter's mutex guards which session is current, and each stream's own mutex guards
 * its queue and end state. Emitter calls take the emitter's mutex first and the stream's second,
 * while a reader takes just the stream's, so a waiting reader does not block the producer. Copies
 * of a stream share one state, which outlives the emitter's reset.
 */
#include "Brookvoice/Foundation/ProgressEmitter.h"

#include <algorithm>

#include "platform/dispatch/Tasks.h"

namespace brookvoice {

std::optional<double> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(state_->mutex);
    // The wait also returns on a stop request, so the checks below must work out why it woke.
    // Queued values come first, even after a stop or an error.
    state_->wake.wait(lock, stop, [&] { return !state_->values.empty() || state_->finished; });
    if (!state_->values.empty()) {
        const double value = state_->values.front();
        state_->values.pop_front();
        return value;
    }
    // An empty queue on an unfinished stream leaves the stop request as the reason for waking.
    if (!state_->finished) throw platform::CancelledError();
    // The error stays stored, so further calls throw it again.
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
}

ProgressEmitter::~ProgressEmitter() {
    // A reader must not wait forever on a stream whose producer is gone.
    std::lock_guard lock(mutex_);
    if (stream_) end(*stream_, nullptr);
}

void ProgressEmitter::yield(ProgressStream& stream, double value) {
    {
        std::lock_guard lock(stream.state_->mutex);
        if (stream.state_->finished) return;
        stream.state_->values.push_back(value);
    }
    stream.state_->wake.notify_all();
}

void ProgressEmitter::end(ProgressStream& stream, std::exception_ptr error) {
    {
        std::lock_guard lock(stream.state_->mutex);
        // The first ending wins; a later one cannot replace its error.
        if (stream.state_->finished) return;
        stream.state_->finished = true;
        stream.state_->error = std::move(error);
    }
    stream.state_->wake.notify_all();
}

ProgressStream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (stream_) return *stream_;
    stream_.emplace();
    isActive_ = true;
    yield(*stream_, 0.0);
    return *stream_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard lock(mutex_);
    if (!isActive_ || !stream_) return;
    yield(*stream_, std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_) return;
    if (stream_) {
        yield(*stream_, 1.0);
        end(*stream_, nullptr);
    }
    // Readers keep their copies and can still drain them; the next ensureSession starts a fresh
    // stream.
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_) end(*stream_, std::move(error));
    stream_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

}  // namespace brookvoice
