#pragma once
// Hands copies of captured buffers from a recorder's audio thread to one live
// consumer (live transcription, or dictation borrowing the meeting
// microphone), with a pause switch.
//
// The copies come from a pool owned by the relay: once the pool has warmed up
// (a few buffers of the recorder's format), forwarding allocates nothing on
// the audio thread. A consumer may keep its copy as long as it likes; the
// pool slot is reused when the last handle to it is gone.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "scribwell/core/Capture/PcmBuffer.h"

namespace scribwell {

class LiveBuffer {
public:
    struct Slot {
        std::unique_ptr<PcmBuffer> buffer;
        std::atomic<int> references{0};
    };
    struct Pool;

    LiveBuffer() = default;
    LiveBuffer(const LiveBuffer& other);
    LiveBuffer(LiveBuffer&& other) noexcept;
    LiveBuffer& operator=(LiveBuffer other) noexcept;
    ~LiveBuffer();

    explicit operator bool() const { return slot_ != nullptr; }
    const PcmBuffer& operator*() const { return *slot_->buffer; }
    const PcmBuffer* operator->() const { return slot_->buffer.get(); }
    const PcmBuffer* get() const { return slot_ ? slot_->buffer.get() : nullptr; }

private:
    friend class LiveAudioBufferRelay;
    LiveBuffer(std::shared_ptr<Pool> pool, Slot* slot) : pool_(std::move(pool)), slot_(slot) {}
    std::shared_ptr<Pool> pool_;
    Slot* slot_ = nullptr;
};

class LiveAudioBufferRelay {
public:
    // Called on the audio thread that delivered the buffer; a sink that does
    // more than queue the copy must hand it on itself.
    using Sink = std::function<void(LiveBuffer)>;

    LiveAudioBufferRelay();
    LiveAudioBufferRelay(const LiveAudioBufferRelay&) = delete;
    LiveAudioBufferRelay& operator=(const LiveAudioBufferRelay&) = delete;

    // Replaces the sink; an empty function removes it. Leaves `paused` alone.
    void install(Sink sink);
    void setPaused(bool paused);
    bool isPaused() const;
    bool hasSink() const;

    // Gives the sink its own copy of the buffer; true when the sink was called.
    bool forward(const PcmBuffer& buffer);

private:
    LiveBuffer ownedCopy(const PcmBuffer& buffer);

    mutable std::mutex mutex_;
    std::shared_ptr<const Sink> sink_;
    bool paused_ = false;
    std::shared_ptr<LiveBuffer::Pool> pool_;
};

}  // namespace scribwell
