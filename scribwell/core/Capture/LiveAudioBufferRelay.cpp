/*
 * Gives one sink pooled copies of the buffers passed to forward(). The sink is picked under the
 * relay's mutex, a free slot is filled under the pool's mutex, and the sink runs with neither
 * held. Each non-empty handle counts as one reference on its slot, and zero means the slot may be
 * refilled.
 */
#include "scribwell/core/Capture/LiveAudioBufferRelay.h"

namespace scribwell {

struct LiveBuffer::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Slot>> slots;
};

LiveBuffer::LiveBuffer(const LiveBuffer& other) : pool_(other.pool_), slot_(other.slot_) {
    // The source handle already holds a reference, so the count can't drop to zero meanwhile and
    // relaxed order is enough.
    if (slot_) slot_->references.fetch_add(1, std::memory_order_relaxed);
}

LiveBuffer::LiveBuffer(LiveBuffer&& other) noexcept : pool_(std::move(other.pool_)), slot_(other.slot_) { other.slot_ = nullptr; }

LiveBuffer& LiveBuffer::operator=(LiveBuffer other) noexcept {
    std::swap(pool_, other.pool_);
    std::swap(slot_, other.slot_);
    return *this;
}

LiveBuffer::~LiveBuffer() {
    // The last handle frees the slot for reuse; the pool (held by every
    // handle) outlives its slots.
    if (slot_) slot_->references.fetch_sub(1, std::memory_order_acq_rel);
}

LiveAudioBufferRelay::LiveAudioBufferRelay() : pool_(std::make_shared<LiveBuffer::Pool>()) { pool_->slots.reserve(64); }

void LiveAudioBufferRelay::install(Sink sink) {
    std::shared_ptr<const Sink> next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(mutex_);
    sink_.swap(next);
    // The old sink (in `next`) is released outside the lock.
}

void LiveAudioBufferRelay::setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
}

bool LiveAudioBufferRelay::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

bool LiveAudioBufferRelay::hasSink() const {
    std::lock_guard lock(mutex_);
    return sink_ != nullptr;
}

bool LiveAudioBufferRelay::forward(const PcmBuffer& buffer) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(mutex_);
        if (paused_ || !sink_) return false;
        // This pointer keeps the sink alive through the call even if install() replaces it, and
        // calling it unlocked lets the sink use the relay without deadlock.
        sink = sink_;
    }
    LiveBuffer copy = ownedCopy(buffer);
    if (!copy) return false;
    (*sink)(std::move(copy));
    return true;
}

LiveBuffer LiveAudioBufferRelay::ownedCopy(const PcmBuffer& buffer) {
    std::lock_guard lock(pool_->mutex);
    LiveBuffer::Slot* chosen = nullptr;
    LiveBuffer::Slot* spare = nullptr;
    for (auto& slot : pool_->slots) {
        // Acquire pairs with the release in the destructor: a consumer's last reads are done
        // before the slot is overwritten.
        if (slot->references.load(std::memory_order_acquire) != 0) continue;
        if (slot->buffer && slot->buffer->format() == buffer.format() && slot->buffer->frameCapacity() >= buffer.frameLength()) {
            chosen = slot.get();
            break;
        }
        if (!spare) spare = slot.get();
    }
    if (!chosen) {
        // Warm-up, a new format, or a consumer holding on to many copies.
        auto fresh = PcmBuffer::make(buffer.format(), std::max<uint32_t>(buffer.frameLength(), 1));
        if (!fresh) return {};
        if (spare) {
            spare->buffer = std::move(fresh);
            chosen = spare;
        } else {
            // Handles keep raw Slot pointers, so slots are allocated singly and stay put when the
            // vector grows.
            pool_->slots.push_back(std::make_unique<LiveBuffer::Slot>());
            chosen = pool_->slots.back().get();
            chosen->buffer = std::move(fresh);
        }
    }
    if (!buffer.copyInto(*chosen->buffer)) return {};
    // Counted only once the copy succeeded; after a failed copy the slot stays at zero, free for
    // the next call.
    chosen->references.store(1, std::memory_order_release);
    return LiveBuffer(pool_, chosen);
}

}  // namespace scribwell
